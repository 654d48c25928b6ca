// orvane-mcp driven by the official MCP TypeScript SDK client over stdio:
// handshake, ping, the tool list (every schema through the SDK's own
// validators) and one call of each of the six tools against a library file
// in a temporary folder.
//
// Needs ORVANE_MCP_BINARY and ORVANE_LIBRARY_BINARY (set by CTest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

const serverBinary = process.env.ORVANE_MCP_BINARY;
const libraryBinary = process.env.ORVANE_LIBRARY_BINARY;

const toolNames = [
  'search_memories',
  'get_memory',
  'create_memory',
  'update_memory',
  'list_categories',
  'list_lists',
];

let folder;
let library;
let client;
let transport;
let serverErrors = '';

function importRecords(records) {
  execFileSync(libraryBinary, ['--library', library, 'import'], {
    input: records.map((r) => JSON.stringify(r)).join('\n') + '\n',
    env: { ...process.env, ORVANE_LIBRARY: library, HOME: folder, LC_ALL: 'C.UTF-8' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
}

// The one text of a successful tool result, parsed.
function resultValue(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

before(async () => {
  assert.ok(serverBinary && existsSync(serverBinary), `ORVANE_MCP_BINARY is not a file: ${serverBinary}`);
  assert.ok(libraryBinary && existsSync(libraryBinary), `ORVANE_LIBRARY_BINARY is not a file: ${libraryBinary}`);
  folder = mkdtempSync(join(tmpdir(), 'orvane-sdk-'));
  library = join(folder, 'library.sqlite3');
  importRecords([
    { recordName: 'categories', recordType: 'Categories', payload: { categories: ['Work', 'home'] } },
    { recordName: 'list-1', recordType: 'List', payload: { id: 'L1', name: 'Reading' } },
  ]);

  transport = new StdioClientTransport({
    command: serverBinary,
    args: [],
    env: { ORVANE_LIBRARY: library, HOME: folder, LC_ALL: 'C.UTF-8' },
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => {
    serverErrors += chunk.toString();
  });
  client = new Client({ name: 'orvane-e2e', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  if (client) await client.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('handshake announces the server and its tools capability', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'orvane', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Search and read the user's unlocked Orvane memories\./);
});

test('ping', async () => {
  assert.deepEqual(await client.ping(), {});
});

test('tools/list has the six tools and the SDK accepts every schema', async () => {
  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  assert.deepEqual(
    tools.map((t) => t.name),
    toolNames,
  );
  const validator = new AjvJsonSchemaValidator();
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    const validate = validator.getValidator(tool.inputSchema);
    assert.equal(validate({ unexpected: 1 }).valid, false, `${tool.name} allows extra members`);
  }
  const search = validator.getValidator(tools[0].inputSchema);
  assert.equal(search({ query: 'x', limit: 5 }).valid, true);
  assert.equal(search({ query: 'x', limit: 0 }).valid, false);
  const update = validator.getValidator(tools[3].inputSchema);
  assert.equal(update({ memory_id: 'x', tags: ['a'], isFavorite: true }).valid, true);
  assert.equal(update({ memory_id: 'x', tags: [1] }).valid, false);
  assert.deepEqual(
    tools.filter((t) => t.annotations).map((t) => t.name),
    ['create_memory', 'update_memory'],
  );
});

test('the six tools, one after another', async () => {
  const created = resultValue(
    await client.callTool({
      name: 'create_memory',
      arguments: { title: 'SDK note', text: 'written through the SDK', category: 'Work' },
    }),
  );
  assert.match(created.id, /^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$/);
  assert.equal(created.title, 'SDK note');
  assert.equal(created.sourceApp, 'MCP');

  const found = resultValue(
    await client.callTool({ name: 'search_memories', arguments: { query: 'through the sdk', limit: 5 } }),
  );
  assert.deepEqual(found, [created]);

  const got = resultValue(await client.callTool({ name: 'get_memory', arguments: { memory_id: created.id } }));
  assert.deepEqual(got, created);

  const updated = resultValue(
    await client.callTool({
      name: 'update_memory',
      arguments: { memory_id: created.id.toLowerCase(), isFavorite: true, tags: ['sdk'] },
    }),
  );
  assert.equal(updated.isFavorite, true);
  assert.deepEqual(updated.tags, ['sdk']);
  assert.ok(updated.updatedAt >= created.updatedAt);

  const categories = resultValue(await client.callTool({ name: 'list_categories', arguments: {} }));
  assert.deepEqual(categories, ['home', 'Work']);

  const lists = resultValue(await client.callTool({ name: 'list_lists', arguments: {} }));
  assert.deepEqual(lists, [{ id: 'L1', name: 'Reading' }]);

  const missing = await client.callTool({ name: 'get_memory', arguments: { memory_id: 'nope' } });
  assert.equal(missing.isError, true);
  assert.deepEqual(missing.content, [
    { type: 'text', text: 'That unlocked memory was not found in the synced Orvane library.' },
  ]);

  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /Unknown tool: no_such_tool/);
    return true;
  });
});

test('the server wrote nothing to standard error', () => {
  assert.equal(serverErrors, '');
});
