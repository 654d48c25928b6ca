// orvane-library key add|list|remove: the access keys of the network server.
#ifndef ORVANE_TOOLS_KEY_COMMAND_H_
#define ORVANE_TOOLS_KEY_COMMAND_H_

#include <optional>
#include <string>
#include <vector>

namespace orvane::tools {

// Runs "key" with its operands (the subcommand first) on `keysFile`, else on
// the default keys file. "add NAME" prints the new key alone on standard
// output (the only time it is shown); "list" prints one line per key: name
// and the time it was added; "remove NAME" revokes the key. Messages go to
// standard error. Returns the exit status: 0, 1 on failure, 2 for a bad
// command line.
int runKeyCommand(const std::vector<std::string>& operands,
                  const std::optional<std::string>& keysFile);

}  // namespace orvane::tools

#endif  // ORVANE_TOOLS_KEY_COMMAND_H_
