# Runs an MCP SDK client test with node's test runner. Called by CTest as
#   cmake -DNODE=... -DTEST_DIR=... [-DTEST_FILE=...] -P run_sdk_test.cmake
# (TEST_FILE, a file in TEST_DIR, defaults to mcp_sdk.test.mjs)
# with ORVANE_MCP_BINARY and ORVANE_LIBRARY_BINARY in the environment.
# A missing node or a missing node_modules folder is a failure, not a skip:
# CI installs both (see .ci/run).
if(NOT NODE OR NOT EXISTS "${NODE}")
  message(FATAL_ERROR
    "node was not found when the build was configured; install Node.js (Debian: "
    "apt-get install nodejs npm) and configure again.")
endif()
if(NOT EXISTS "${TEST_DIR}/node_modules/@modelcontextprotocol/sdk/package.json")
  message(FATAL_ERROR
    "The MCP SDK is not installed: run 'npm ci' in ${TEST_DIR} first.")
endif()
if(NOT TEST_FILE)
  set(TEST_FILE mcp_sdk.test.mjs)
endif()
execute_process(
  COMMAND "${NODE}" --test "${TEST_DIR}/${TEST_FILE}"
  WORKING_DIRECTORY "${TEST_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "node --test failed (${result})")
endif()
