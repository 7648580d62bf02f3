#include "recall/MCPToolRequests.h"

namespace tavorin::recall::tools {

// Reading a stored vault arrives with the vault's database layer; until then an existing vault file is
// reported plainly rather than guessed at.
Json runOnVault(const MCPServer&, const Request&, double) {
    return errorResult("This build of Tavorin cannot read the vault database yet.");
}

}  // namespace tavorin::recall::tools
