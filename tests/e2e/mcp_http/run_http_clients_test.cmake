# Runs http_clients.test.mjs with the test runner of the Node 22 that the
# pinned `node` package installs. Called by CTest as
#   cmake -DTEST_DIR=... -P run_http_clients_test.cmake
# with ORVANE_MCP_BINARY and ORVANE_LIBRARY_BINARY in the environment. A
# missing node_modules folder is a failure, not a skip: CI installs it (see
# .ci/run).
set(node "${TEST_DIR}/node_modules/node/bin/node")
foreach(needed "${node}"
               "${TEST_DIR}/node_modules/@modelcontextprotocol/conformance/package.json"
               "${TEST_DIR}/node_modules/@modelcontextprotocol/inspector/package.json")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "${needed} is missing: run 'npm ci' in ${TEST_DIR} first.")
  endif()
endforeach()
execute_process(
  COMMAND "${node}" --test "${TEST_DIR}/http_clients.test.mjs"
  WORKING_DIRECTORY "${TEST_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "node --test failed (${result})")
endif()
