// orvane-mcp --http driven by the official MCP TypeScript SDK client's
// StreamableHTTPClientTransport, with an access key in the request headers:
// handshake, ping, the tool list and one call of each of the six tools
// against a library file in a temporary folder; a client without a key, or
// with a revoked one, is turned away.
//
// Needs ORVANE_MCP_BINARY and ORVANE_LIBRARY_BINARY (set by CTest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const serverBinary = process.env.ORVANE_MCP_BINARY;
const libraryBinary = process.env.ORVANE_LIBRARY_BINARY;

let folder;
let library;
let keysFile;
let environment;
let server;
let serverLog = '';
let url;
let key;

function runLibrary(args, input = '') {
  return execFileSync(libraryBinary, args, {
    input,
    env: environment,
    stdio: ['pipe', 'pipe', 'pipe'],
  }).toString();
}

function resultValue(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

async function connect(withKey) {
  const headers = withKey ? { Authorization: `Bearer ${withKey}` } : {};
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  const client = new Client({ name: 'orvane-e2e-http', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

before(async () => {
  assert.ok(serverBinary && existsSync(serverBinary), `ORVANE_MCP_BINARY is not a file: ${serverBinary}`);
  assert.ok(libraryBinary && existsSync(libraryBinary), `ORVANE_LIBRARY_BINARY is not a file: ${libraryBinary}`);
  folder = mkdtempSync(join(tmpdir(), 'orvane-sdk-http-'));
  library = join(folder, 'library.sqlite3');
  keysFile = join(folder, 'keys');
  environment = { PATH: process.env.PATH, ORVANE_LIBRARY: library, HOME: folder, LC_ALL: 'C.UTF-8' };
  runLibrary(
    ['import'],
    [
      { recordName: 'categories', recordType: 'Categories', payload: { categories: ['Work', 'home'] } },
      { recordName: 'list-1', recordType: 'List', payload: { id: 'L1', name: 'Reading' } },
    ]
      .map((r) => JSON.stringify(r))
      .join('\n') + '\n',
  );
  key = runLibrary(['--keys', keysFile, 'key', 'add', 'sdk']).trim();
  assert.match(key, /^ovk_[0-9a-f]{64}$/);

  server = spawn(serverBinary, ['--http', '127.0.0.1:0', '--keys', keysFile], {
    env: environment,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  server.stdout.on('data', (chunk) => {
    throw new Error(`the network server wrote to standard output: ${chunk}`);
  });
  url = await new Promise((resolve, reject) => {
    server.stderr.on('data', (chunk) => {
      serverLog += chunk.toString();
      const found = serverLog.match(/^orvane-mcp: serving (http:\/\/\S+)\n/);
      if (found) resolve(found[1]);
    });
    server.on('exit', (code) => reject(new Error(`the server exited (${code}): ${serverLog}`)));
  });
});

after(async () => {
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
    server.kill('SIGTERM');
    assert.equal(await exited, 0);
  }
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('the SDK client lists the tools and calls all six with a key', async () => {
  const client = await connect(key);
  assert.deepEqual(client.getServerVersion(), { name: 'orvane', version: '0.1.0' });
  assert.deepEqual(await client.ping(), {});
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ['search_memories', 'get_memory', 'create_memory', 'update_memory', 'list_categories', 'list_lists'],
  );

  const created = resultValue(
    await client.callTool({
      name: 'create_memory',
      arguments: { title: 'HTTP note', text: 'written over the network', category: 'Work' },
    }),
  );
  assert.match(created.id, /^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$/);
  const found = resultValue(
    await client.callTool({ name: 'search_memories', arguments: { query: 'over the network' } }),
  );
  assert.deepEqual(found, [created]);
  const got = resultValue(await client.callTool({ name: 'get_memory', arguments: { memory_id: created.id } }));
  assert.deepEqual(got, created);
  const updated = resultValue(
    await client.callTool({ name: 'update_memory', arguments: { memory_id: created.id, isFavorite: true } }),
  );
  assert.equal(updated.isFavorite, true);
  assert.deepEqual(resultValue(await client.callTool({ name: 'list_categories', arguments: {} })), [
    'home',
    'Work',
  ]);
  assert.deepEqual(resultValue(await client.callTool({ name: 'list_lists', arguments: {} })), [
    { id: 'L1', name: 'Reading' },
  ]);
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (error) => {
    assert.equal(error.code, -32602);
    return true;
  });
  // Stateless: the server issued no session.
  assert.equal(client.transport.sessionId, undefined);
  await client.close();
});

test('several SDK clients at once get their own answers', async () => {
  const clients = await Promise.all([1, 2, 3, 4].map(() => connect(key)));
  const answers = await Promise.all(
    clients.map((client, i) =>
      client.callTool({ name: 'search_memories', arguments: { query: 'network', limit: i + 1 } }),
    ),
  );
  for (const answer of answers) assert.equal(resultValue(answer).length, 1);
  await Promise.all(clients.map((client) => client.close()));
});

test('no key, a wrong key and a revoked key are refused', async () => {
  await assert.rejects(connect(''), /401|Unauthorized/);
  await assert.rejects(connect(`${key}x`), /401|Unauthorized/);
  runLibrary(['--keys', keysFile, 'key', 'remove', 'sdk']);
  await assert.rejects(connect(key), /401|Unauthorized/);
});

test('the access log names the key, never the key itself', () => {
  assert.match(serverLog, / POST \/mcp 200 \d+\.\d{3}ms sdk\n/);
  assert.match(serverLog, / POST \/mcp 401 \d+\.\d{3}ms -\n/);
  assert.equal(serverLog.includes(key), false);
  assert.equal(serverLog.includes('HTTP note'), false);
});
