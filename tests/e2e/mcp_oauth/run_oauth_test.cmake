# Runs TEST_FILE (a file in TEST_DIR) with the test runner of the Node 22
# that the pinned `node` package installs (oidc-provider needs it). Called by
# CTest as
#   cmake -DTEST_DIR=... -DTEST_FILE=... -P run_oauth_test.cmake
# with ORVANE_MCP_BINARY and ORVANE_LIBRARY_BINARY (and, for people.test.mjs,
# ORVANE_TEST_POSTGRES) in the environment. A
# missing node_modules folder is a failure, not a skip: CI installs it (see
# .ci/run).
set(node "${TEST_DIR}/node_modules/node/bin/node")
foreach(needed "${node}"
               "${TEST_DIR}/node_modules/oidc-provider/package.json"
               "${TEST_DIR}/node_modules/jose/package.json"
               "${TEST_DIR}/node_modules/@modelcontextprotocol/sdk/package.json")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "${needed} is missing: run 'npm ci' in ${TEST_DIR} first.")
  endif()
endforeach()
execute_process(
  COMMAND "${node}" --test "${TEST_DIR}/${TEST_FILE}"
  WORKING_DIRECTORY "${TEST_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "node --test failed (${result})")
endif()
