/*
 * Checks the operands of the key command, settles which keys file to use, then adds, removes or
 * lists keys through the functions of server/access_keys.h. Bad operands return 2 before a keys
 * file is looked for; a failure after that returns 1. Standard output carries only the new key or
 * the list, so that a script can capture it; messages go to standard error.
 */
#include "tools/key_command.h"

#include <iostream>

#include "server/access_keys.h"

namespace orvane::tools {

int runKeyCommand(const std::vector<std::string>& operands,
                  const std::optional<std::string>& keysFile) {
  auto usage = [](const char* message) {
    std::cerr << "orvane-library: " << message << "\n"
              << "Usage: orvane-library [--keys FILE] key add NAME | key list | key remove NAME\n";
    return 2;
  };
  if (operands.empty()) return usage("key needs add, list or remove");
  const std::string& action = operands[0];
  // An unknown action also gets 2 here, but the next test refuses it before the count is compared.
  const std::size_t expected = action == "list" ? 1 : 2;
  if (action != "add" && action != "list" && action != "remove") {
    return usage("key needs add, list or remove");
  }
  if (operands.size() != expected) {
    return usage(expected == 1 ? "key list takes no name" : "give the key's name");
  }
  auto path =
      keysFile ? server::KeysResult<std::string>(*keysFile) : server::keysPathFromEnvironment();
  auto failed = [](const std::string& message) {
    std::cerr << "orvane-library: " << message << "\n";
    return 1;
  };
  if (!path.ok()) return failed(path.error());

  if (action == "add") {
    auto key = server::addKey(path.value(), operands[1]);
    if (!key.ok()) return failed(key.error());
    // std::endl flushes, so a failed write shows in the stream state that sets the exit status
    // below.
    std::cout << key.value() << std::endl;
    std::cerr << "orvane-library: added the key " << operands[1] << " to " << path.value()
              << ". It is shown this once: copy it into the client's settings now.\n";
    return std::cout ? 0 : 1;
  }
  if (action == "remove") {
    auto removed = server::removeKey(path.value(), operands[1]);
    if (!removed.ok()) return failed(removed.error());
    std::cerr << "orvane-library: removed the key " << operands[1] << "\n";
    return 0;
  }
  auto keys = server::readKeys(path.value(), true);
  if (!keys.ok()) return failed(keys.error());
  // An empty list is no failure: the status stays 0 and standard output stays empty.
  if (keys->empty()) std::cerr << "orvane-library: no keys in " << path.value() << "\n";
  for (const server::AccessKey& key : keys.value()) {
    std::cout << key.name << "\t" << key.added << "\n";
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace orvane::tools
