#pragma once

// The frames the search index tests store, in this process and in vault_index_writer alike: new texts,
// texts shown again in another application (the document moves to that application's name), and an
// application whose name changes within its episode (the episode is renamed).

#include <string>

#include "vault/VaultDbTestSupport.h"

namespace tavorin::testing {

// 400 distinct words of five letters.
inline std::string scriptWord(int k) {
    std::string word = "kw";
    for (int i = 0; i < 3; ++i) {
        word += static_cast<char>('a' + k % 26);
        k /= 26;
    }
    return word;
}

inline vault::FrameInsert scriptFrame(int i) {
    static const char* const bundles[] = {"org.editor", "org.mail", "org.browser"};
    static const char* const names[] = {"Editor", "Mail", "Browser"};
    // Every fifth frame shows again the texts of the frame three before it, in the next application.
    const int texts = i % 5 == 4 ? i - 3 : i;
    const int app = (i % 5 == 4 ? texts + 1 : i) % 3;
    std::string name = names[app];
    // The editor is renamed every seven frames, within its episode.
    if (app == 0 && (i / 7) % 2 == 1) name += " Pro";
    vault::FrameInsert frame =
        textFrame(1000 + 30.0 * i, name, "title " + scriptWord(texts % 400),
                  "the " + scriptWord(texts % 400) + " and " + scriptWord((texts * 7 + 3) % 400) + " line " +
                      std::to_string(texts));
    frame.appID = bundles[app];
    return frame;
}

}  // namespace tavorin::testing
