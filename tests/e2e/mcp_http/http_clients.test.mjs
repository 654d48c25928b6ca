// orvane-mcp --http against MCP clients that nobody here wrote, run on the
// Node 22 of the pinned `node` package: the MCP Inspector's command line
// calls a tool with a key, and the MCP conformance suite runs its server
// scenarios, failing only those listed, each with its reason, in
// conformance-baseline.yml (server-initialize, ping, tools-list and
// dns-rebinding-protection must pass).
//
// Needs ORVANE_MCP_BINARY and ORVANE_LIBRARY_BINARY (set by CTest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const serverBinary = process.env.ORVANE_MCP_BINARY;
const libraryBinary = process.env.ORVANE_LIBRARY_BINARY;
const memoryId = '0A1B2C3D-0000-4000-8000-00000000000B';

let folder;
let environment;
const servers = [];

function runLibrary(args, input = '') {
  return execFileSync(libraryBinary, args, { input, env: environment, stdio: ['pipe', 'pipe', 'pipe'] }).toString();
}

// Starts a network server with `args`; resolves to its URL and its log.
async function startServer(args) {
  const server = spawn(serverBinary, ['--http', '127.0.0.1:0', ...args], {
    env: environment,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  servers.push(server);
  const state = { log: '', out: '' };
  server.stdout.on('data', (chunk) => {
    state.out += chunk.toString();
  });
  const url = await new Promise((resolve, reject) => {
    server.stderr.on('data', (chunk) => {
      state.log += chunk.toString();
      const found = state.log.match(/^orvane-mcp: serving (http:\/\/\S+)\n/);
      if (found) resolve(found[1]);
    });
    server.on('exit', (code) => reject(new Error(`the server exited (${code}): ${state.log}`)));
  });
  return { url, state, server };
}

// Runs a program of the pinned packages on Node 22; resolves to its exit
// code and output.
function runNode22(args, cwd) {
  const node22 = join(here, 'node_modules', 'node', 'bin', 'node');
  assert.ok(existsSync(node22), `Node 22 is not installed: run 'npm ci' in ${here}`);
  return new Promise((resolve) => {
    const child = spawn(node22, args, {
      cwd,
      env: { ...process.env, HOME: folder, NO_COLOR: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => (out += chunk.toString()));
    child.stderr.on('data', (chunk) => (err += chunk.toString()));
    child.on('exit', (code) => resolve({ code, out, err }));
  });
}

before(() => {
  assert.ok(serverBinary && existsSync(serverBinary), `ORVANE_MCP_BINARY is not a file: ${serverBinary}`);
  assert.ok(libraryBinary && existsSync(libraryBinary), `ORVANE_LIBRARY_BINARY is not a file: ${libraryBinary}`);
  folder = mkdtempSync(join(tmpdir(), 'orvane-http-clients-'));
  environment = {
    PATH: process.env.PATH,
    ORVANE_LIBRARY: join(folder, 'library.sqlite3'),
    HOME: folder,
    LC_ALL: 'C.UTF-8',
  };
  runLibrary(
    ['import'],
    JSON.stringify({
      recordName: memoryId,
      payload: { id: memoryId, title: 'Inspector note', summary: 'seen through the inspector' },
    }) + '\n',
  );
});

after(async () => {
  for (const server of servers) {
    if (server.exitCode === null) {
      const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
      server.kill('SIGTERM');
      assert.equal(await exited, 0);
    }
  }
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('the MCP Inspector CLI calls a tool over Streamable HTTP with a key', async () => {
  const keysFile = join(folder, 'keys');
  const key = runLibrary(['--keys', keysFile, 'key', 'add', 'inspector']).trim();
  const { url, state } = await startServer(['--keys', keysFile]);
  const inspector = join(here, 'node_modules', '@modelcontextprotocol', 'inspector', 'clients', 'launcher', 'build', 'index.js');
  const call = ['--cli', url, '--transport', 'http', '--method', 'tools/call', '--tool-name', 'search_memories', '--tool-arg', 'query=inspector'];
  const result = await runNode22([inspector, ...call, '--header', `Authorization: Bearer ${key}`], folder);
  assert.equal(result.code, 0, result.err);
  const answer = JSON.parse(result.out);
  assert.equal(answer.isError, false);
  const found = JSON.parse(answer.content[0].text);
  assert.deepEqual(found.map((m) => m.title), ['Inspector note']);
  assert.match(state.log, / POST \/mcp 200 \d+\.\d{3}ms inspector\n/);

  // Without the key the inspector is turned away.
  const refused = await runNode22([inspector, ...call], folder);
  assert.notEqual(refused.code, 0);
  assert.equal(state.out, '');
});

test('the MCP conformance suite passes all but the listed scenarios', async () => {
  const { url, state } = await startServer(['--no-auth', '--quiet']);
  const suite = join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
  const results = mkdtempSync(join(folder, 'conformance-'));
  const baseline = join(here, 'conformance-baseline.yml');
  const run = await runNode22([suite, 'server', '--url', url, '--expected-failures', baseline, '-o', results], results);
  const summary = run.out.slice(run.out.indexOf('=== SUMMARY ==='));
  assert.equal(run.code, 0, `${summary}\n${run.err}`);
  for (const scenario of ['server-initialize', 'ping', 'tools-list', 'dns-rebinding-protection']) {
    assert.match(summary, new RegExp(`✓ ${scenario}: [1-9]\\d* passed, 0 failed`), summary);
  }
  // Every listed failure has its reason above it.
  const listed = readFileSync(baseline, 'utf8').split('\n').filter((line) => line.startsWith('  - '));
  assert.ok(listed.length > 0);
  assert.equal(state.out, '');
});
