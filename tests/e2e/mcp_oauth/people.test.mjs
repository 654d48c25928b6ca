// One network server, one PostgreSQL library, several people: each signs in
// at the authorization server (oidc-provider, authorization_server.mjs) and
// each request runs as that person's role (--roles), so that the database's
// own grants keep each person's memories from the others. The server
// connects as an authenticator role that is a member of each person's role,
// inherits none of their rights and owns no library.
//
// Needs ORVANE_MCP_BINARY and ORVANE_TEST_POSTGRES (the throwaway cluster's
// description, written by tests/postgres/cluster.sh; set by CTest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, signingKey, startAuthorizationServer, tokenFor } from './authorization_server.mjs';
import { startOrvane, stopOrvane } from './orvane_server.mjs';

const serverBinary = process.env.ORVANE_MCP_BINARY;
const suffix = randomBytes(4).toString('hex');
const authenticator = `orvane_server_${suffix}`;
// Carol's role needs quoting: it reaches SET ROLE as a quoted identifier,
// never pasted into the statement.
const roleOf = { alice: `alice_${suffix}`, bob: `bob_${suffix}`, carol: `Carol"Q;_${suffix}` };
const quoted = (role) => `"${role.replaceAll('"', '""')}"`;

let cluster;
let folder;
let server;
let authorization;
let resource;

// The cluster's description: shell assignments NAME='value'.
function readCluster(file) {
  const values = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const found = line.match(/^(\w+)='(.*)'$/);
    if (found) values[found[1]] = found[2];
  }
  return values;
}

// Runs SQL as the cluster's superuser; returns psql's unaligned output.
function superuser(sql) {
  return execFileSync('psql', [cluster.ORVANE_PG_URI, '-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    stdio: ['ignore', 'pipe', 'pipe'],
  }).toString().trim();
}

// Calls the tool `name` with `token`: the HTTP status and body as sent.
async function send(token, name, args = {}) {
  const answer = await fetch(resource, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }),
  });
  return { status: answer.status, body: await answer.text() };
}

// Calls the tool `name`, which must succeed when the server lets the call in.
async function call(token, name, args = {}) {
  const { status, body } = await send(token, name, args);
  if (status !== 200) return { status, body };
  const reply = JSON.parse(body);
  assert.equal(reply.result.isError, false, body);
  return { status: 200, value: JSON.parse(reply.result.content[0].text) };
}

before(async () => {
  assert.ok(serverBinary && existsSync(serverBinary), `ORVANE_MCP_BINARY is not a file: ${serverBinary}`);
  const description = process.env.ORVANE_TEST_POSTGRES;
  assert.ok(description && existsSync(description), `ORVANE_TEST_POSTGRES is not a file: ${description}`);
  cluster = readCluster(description);
  folder = mkdtempSync(join(tmpdir(), 'orvane-people-'));
  // The set-up the administrator makes: a role and a schema of its own for
  // each person, and the server's role, a member of both that inherits
  // neither's rights.
  superuser(`
    CREATE ROLE ${authenticator} LOGIN NOINHERIT PASSWORD 'server-pw';
    CREATE ROLE ${roleOf.alice} NOLOGIN;
    CREATE ROLE ${roleOf.bob} NOLOGIN;
    CREATE ROLE ${quoted(roleOf.carol)} NOLOGIN;
    GRANT ${roleOf.alice}, ${roleOf.bob}, ${quoted(roleOf.carol)} TO ${authenticator};
    CREATE SCHEMA ${roleOf.alice} AUTHORIZATION ${roleOf.alice};
    CREATE SCHEMA ${roleOf.bob} AUTHORIZATION ${roleOf.bob};
    CREATE SCHEMA ${quoted(roleOf.carol)} AUTHORIZATION ${quoted(roleOf.carol)};`);
  const rolesFile = join(folder, 'roles');
  writeFileSync(rolesFile, `# subject role\nalice ${roleOf.alice}\nbob   ${roleOf.bob}\ncarol ${roleOf.carol}\n`);

  const authorizationPort = await freePort();
  const serverPort = await freePort();
  resource = `http://127.0.0.1:${serverPort}/mcp`;
  authorization = await startAuthorizationServer({ port: authorizationPort, resource, keys: [await signingKey('key-1')] });
  server = await startOrvane(serverBinary, [
    '--http', `127.0.0.1:${serverPort}`, '--workers', '2',
    '--oauth-issuer', authorization.issuer, '--resource', resource, '--roles', rolesFile,
  ], {
    PATH: process.env.PATH,
    HOME: folder,
    LC_ALL: 'C.UTF-8',
    ORVANE_LIBRARY: `postgresql://${authenticator}:server-pw@127.0.0.1:${cluster.ORVANE_PG_PORT}/postgres`,
  });
});

after(async () => {
  await stopOrvane(server);
  await authorization?.stop();
  if (cluster) {
    superuser(`
      DROP SCHEMA IF EXISTS ${roleOf.alice} CASCADE; DROP SCHEMA IF EXISTS ${roleOf.bob} CASCADE;
      DROP SCHEMA IF EXISTS ${quoted(roleOf.carol)} CASCADE;
      DROP ROLE IF EXISTS ${authenticator}; DROP ROLE IF EXISTS ${roleOf.alice}; DROP ROLE IF EXISTS ${roleOf.bob};
      DROP ROLE IF EXISTS ${quoted(roleOf.carol)};`);
  }
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("two people on one server each see only their own library, as their own role", async () => {
  const scope = 'memories:read memories:write';
  const alice = await tokenFor(authorization.issuer, 'alice', { scope, resource });
  const bob = await tokenFor(authorization.issuer, 'bob', { scope, resource });

  const mine = (await call(alice, 'create_memory', { title: 'Alice secret', text: 'only for alice', category: 'Home' })).value;
  const his = (await call(bob, 'create_memory', { title: 'Bob note', text: 'only for bob', category: 'Work' })).value;
  // Several rounds, so that both workers serve both people.
  for (let round = 0; round < 4; ++round) {
    const [aliceSees, bobSees] = await Promise.all([
      call(alice, 'search_memories', { query: '' }),
      call(bob, 'search_memories', { query: '' }),
    ]);
    assert.deepEqual(aliceSees.value.map((memory) => memory.title), ['Alice secret']);
    assert.deepEqual(bobSees.value.map((memory) => memory.title), ['Bob note']);
  }
  for (const token of [alice, bob]) {
    assert.equal((await call(token, 'list_categories')).status, 200);
    assert.equal((await call(token, 'list_lists')).status, 200);
  }
  assert.equal((await call(alice, 'get_memory', { memory_id: mine.id })).value.title, 'Alice secret');
  assert.equal((await call(bob, 'get_memory', { memory_id: his.id })).value.title, 'Bob note');
  for (const [token, id] of [[alice, mine.id], [bob, his.id]]) {
    assert.equal((await call(token, 'update_memory', { memory_id: id, isFavorite: true })).value.isFavorite, true);
  }
  // Bob can neither read nor change Alice's memory, even by its id.
  for (const [name, args] of [['get_memory', { memory_id: mine.id }], ['update_memory', { memory_id: mine.id, title: 'Bob was here' }]]) {
    const answer = await send(bob, name, args);
    assert.equal(answer.status, 200, answer.body);
    assert.equal(JSON.parse(answer.body).result.isError, true, `${name}: ${answer.body}`);
  }
  assert.equal((await call(alice, 'get_memory', { memory_id: mine.id })).value.title, 'Alice secret');

  // The database shows who did it: each library's tables were made by,
  // and belong to, its person's role; the server's own role has none.
  const owners = superuser(`
    SELECT schemaname || ' ' || tableowner FROM pg_tables
     WHERE tablename = 'orvane_records' AND schemaname IN ('${roleOf.alice}', '${roleOf.bob}', '${authenticator}')
     ORDER BY 1`);
  assert.equal(owners, `${roleOf.alice} ${roleOf.alice}\n${roleOf.bob} ${roleOf.bob}`);
  assert.equal(superuser(`SELECT count(*) FROM pg_namespace WHERE nspname = '${authenticator}'`), '0');
  assert.equal(superuser(`SELECT count(*) FROM ${roleOf.alice}.orvane_records`), '1');
  // And the server's role, on its own, reads neither library.
  assert.throws(() => superuser(`SET ROLE ${authenticator}; SELECT count(*) FROM ${roleOf.alice}.orvane_records`),
    /permission denied/);
});

test('a role name that needs quoting is quoted, not pasted', async () => {
  const carol = await tokenFor(authorization.issuer, 'carol', { scope: 'memories:read memories:write', resource });
  const created = await call(carol, 'create_memory', { title: 'Carol note', text: 'quoted' });
  assert.equal(created.status, 200, created.body);
  assert.deepEqual((await call(carol, 'search_memories', { query: '' })).value.map((memory) => memory.title), ['Carol note']);
  assert.equal(
    superuser(`SELECT tableowner FROM pg_tables WHERE schemaname = '${roleOf.carol}' AND tablename = 'orvane_records'`),
    roleOf.carol,
  );
});

test('a person the roles file does not name gets 403, never a library', async () => {
  const stranger = await tokenFor(authorization.issuer, 'stranger', { scope: 'memories:read memories:write', resource });
  const answer = await call(stranger, 'search_memories', { query: '' });
  assert.equal(answer.status, 403);
  assert.match(answer.body, /may not use this library/);
  assert.equal(superuser(`SELECT count(*) FROM pg_namespace WHERE nspname = 'stranger'`), '0');
});
