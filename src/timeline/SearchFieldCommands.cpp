#include "timeline/SearchFieldCommands.h"

namespace tavorin::timeline {

std::optional<SearchFieldState> SearchFieldCommands::state() const {
    if (!hasKeyboard_) return std::nullopt;
    return SearchFieldState{length_, caret_, selectionLength_};
}

}  // namespace tavorin::timeline
