// Sign-in to orvane-mcp --http with a real authorization server
// (oidc-provider, authorization_server.mjs) and the official MCP SDK's OAuth
// client: the client finds the authorization server through the server's
// protected resource metadata, gets a token by the client credentials grant
// and calls all six tools. Then the attacks, each refused with its status,
// a key of the keys file beside the tokens, an opaque token checked by
// introspection, and a rotated signing key picked up without a restart.
//
// Needs ORVANE_MCP_BINARY and ORVANE_LIBRARY_BINARY (set by CTest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SignJWT, UnsecuredJWT, generateKeyPair, exportSPKI } from 'jose';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ClientCredentialsProvider } from '@modelcontextprotocol/sdk/client/auth-extensions.js';
import {
  freePort,
  introspectionSecret,
  secret,
  signingKey,
  startAuthorizationServer,
  tokenFor,
} from './authorization_server.mjs';
import { startOrvane, stopOrvane } from './orvane_server.mjs';

const serverBinary = process.env.ORVANE_MCP_BINARY;
const libraryBinary = process.env.ORVANE_LIBRARY_BINARY;

let folder;
let environment;
let server;
let authorization;
let authorizationPort;
let resource;
let firstKey;
let key;  // of the keys file
const tokensSeen = [];

function runLibrary(args, input = '') {
  return execFileSync(libraryBinary, args, { input, env: environment, stdio: ['pipe', 'pipe', 'pipe'] }).toString();
}

function resultValue(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  return JSON.parse(result.content[0].text);
}

function rpc(method, params = {}) {
  return JSON.stringify({ jsonrpc: '2.0', id: 1, method, params });
}

// POSTs one message to the server, with `token` as the bearer when given.
async function post(body, { token, path = '/mcp' } = {}) {
  const headers = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
  if (token) {
    headers.Authorization = `Bearer ${token}`;
    tokensSeen.push(token);
  }
  const answer = await fetch(new URL(path, resource), { method: 'POST', headers, body });
  return { status: answer.status, challenge: answer.headers.get('www-authenticate'), body: await answer.text() };
}

// The access log line is written once the answer is sent: waits for it.
async function logShows(pattern) {
  for (let tries = 0; tries < 100 && !pattern.test(server.log); ++tries) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.match(server.log, pattern);
}

const now = () => Math.floor(Date.now() / 1000);

// A token signed with `signer` (a key from signingKey()) with the claims a
// good token of `subject` carries, changed by `claims`.
async function forged(signer, claims = {}, subject = 'alice') {
  const payload = {
    iss: authorization.issuer,
    aud: resource,
    sub: subject,
    scope: 'memories:read memories:write',
    iat: now(),
    exp: now() + 300,
    ...claims,
  };
  return new SignJWT(payload)
    .setProtectedHeader({ alg: signer.alg, kid: signer.kid, typ: 'at+jwt' })
    .sign(signer.privateKey);
}

before(async () => {
  assert.ok(serverBinary && existsSync(serverBinary), `ORVANE_MCP_BINARY is not a file: ${serverBinary}`);
  assert.ok(libraryBinary && existsSync(libraryBinary), `ORVANE_LIBRARY_BINARY is not a file: ${libraryBinary}`);
  folder = mkdtempSync(join(tmpdir(), 'orvane-oauth-'));
  environment = { PATH: process.env.PATH, ORVANE_LIBRARY: join(folder, 'library.sqlite3'), HOME: folder, LC_ALL: 'C.UTF-8' };
  const keysFile = join(folder, 'keys');
  key = runLibrary(['--keys', keysFile, 'key', 'add', 'laptop']).trim();
  const secretFile = join(folder, 'introspection-secret');
  writeFileSync(secretFile, `${introspectionSecret}\n`);
  chmodSync(secretFile, 0o600);

  authorizationPort = await freePort();
  const serverPort = await freePort();
  resource = `http://127.0.0.1:${serverPort}/mcp`;
  firstKey = await signingKey('key-1');
  authorization = await startAuthorizationServer({ port: authorizationPort, resource, keys: [firstKey] });

  server = await startOrvane(serverBinary, [
    '--http', `127.0.0.1:${serverPort}`,
    '--oauth-issuer', authorization.issuer,
    '--resource', resource,
    '--allow-subject', 'alice',
    '--allow-subject', 'reader',
    '--allow-subject', 'opaque',
    '--introspection-client', 'orvane-server',
    '--introspection-secret-file', secretFile,
    '--keys', keysFile,
  ], environment);
});

after(async () => {
  await stopOrvane(server);
  await authorization?.stop();
  // Nothing on standard output, and no token in the access log.
  assert.equal(server?.out ?? '', '');
  for (const token of tokensSeen) assert.ok(!(server?.log ?? '').includes(token), 'a token reached the log');
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('the protected resource metadata names the authorization server, the resource and the scopes', async () => {
  const expected = {
    resource,
    authorization_servers: [authorization.issuer],
    scopes_supported: ['memories:read', 'memories:write'],
    bearer_methods_supported: ['header'],
    resource_name: 'Orvane memories',
  };
  for (const path of ['/.well-known/oauth-protected-resource', '/.well-known/oauth-protected-resource/mcp']) {
    const answer = await fetch(new URL(path, resource));
    assert.equal(answer.status, 200, path);
    assert.equal(answer.headers.get('content-type'), 'application/json');
    assert.deepEqual(await answer.json(), expected);
  }
  const bare = await post(rpc('ping'));
  assert.equal(bare.status, 401);
  assert.equal(
    bare.challenge,
    `Bearer resource_metadata="${new URL('/.well-known/oauth-protected-resource/mcp', resource)}", ` +
      'scope="memories:read memories:write"',
  );
});

test("the SDK's OAuth client signs in and calls all six tools", async () => {
  const authProvider = new ClientCredentialsProvider({
    clientId: 'alice',
    clientSecret: secret,
    scope: 'memories:read memories:write',
  });
  const client = new Client({ name: 'orvane-e2e-oauth', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(resource), { authProvider });
  await client.connect(transport);
  tokensSeen.push(authProvider.tokens().access_token);
  const tools = await client.listTools();
  assert.deepEqual(tools.tools.map((tool) => tool.name).sort(), [
    'create_memory', 'get_memory', 'list_categories', 'list_lists', 'search_memories', 'update_memory',
  ]);
  const created = resultValue(await client.callTool({
    name: 'create_memory',
    arguments: { title: 'Signed-in note', text: 'written with a token', category: 'Work' },
  }));
  const found = resultValue(await client.callTool({ name: 'search_memories', arguments: { query: 'with a token' } }));
  assert.deepEqual(found.map((memory) => memory.id), [created.id]);
  assert.equal(resultValue(await client.callTool({ name: 'get_memory', arguments: { memory_id: created.id } })).title,
    'Signed-in note');
  const updated = resultValue(await client.callTool({
    name: 'update_memory', arguments: { memory_id: created.id, isFavorite: true },
  }));
  assert.equal(updated.isFavorite, true);
  assert.ok(Array.isArray(resultValue(await client.callTool({ name: 'list_categories', arguments: {} }))));
  assert.deepEqual(resultValue(await client.callTool({ name: 'list_lists', arguments: {} })), []);
  await client.close();
  // The access log names the person, never the token.
  await logShows(/ POST \/mcp 200 \d+\.\d{3}ms alice\n/);
});

test('every attack is refused with its status', async () => {
  const rogue = await signingKey('rogue-key');
  const hmacKey = new TextEncoder().encode(await exportSPKI(firstKey.publicKey));
  const issued = await tokenFor(authorization.issuer, 'alice', { scope: 'memories:read memories:write', resource });
  const attacks = [
    { name: 'a token for another audience', token: await forged(firstKey, { aud: 'https://other.example/mcp' }), status: 401, reason: /meant for another service/ },
    { name: 'another issuer', token: await forged(firstKey, { iss: 'https://evil.example' }), status: 401, reason: /not issued by/ },
    { name: 'an expired token', token: await forged(firstKey, { iat: now() - 900, exp: now() - 120 }), status: 401, reason: /expired/ },
    { name: 'a token not yet valid', token: await forged(firstKey, { nbf: now() + 600 }), status: 401, reason: /not valid yet/ },
    { name: 'a token without an expiry', token: await forged(firstKey, { exp: undefined }), status: 401, reason: /no expiry/ },
    { name: 'a token signed by an unknown key', token: await forged(rogue), status: 401, reason: /does not publish/ },
    { name: 'a token whose signature was made for other claims', token: `${issued.split('.').slice(0, 1)}.${Buffer.from(JSON.stringify({ iss: authorization.issuer, aud: resource, sub: 'alice', exp: now() + 300, scope: 'memories:read memories:write' })).toString('base64url')}.${issued.split('.')[2]}`, status: 401, reason: /signature does not verify/ },
    { name: 'alg: none', token: new UnsecuredJWT({ iss: authorization.issuer, aud: resource, sub: 'alice', exp: now() + 300, scope: 'memories:read memories:write' }).encode(), status: 401, reason: /not a signed JWT|algorithm/ },
    {
      name: 'HS256 signed with the server\'s public key',
      token: await new SignJWT({ iss: authorization.issuer, aud: resource, sub: 'alice', exp: now() + 300, scope: 'memories:read memories:write' })
        .setProtectedHeader({ alg: 'HS256', kid: firstKey.kid }).sign(hmacKey),
      status: 401,
      reason: /algorithm this server does not accept/,
    },
    { name: 'an opaque token nobody issued', token: 'not-a-token-anyone-issued', status: 401, reason: /not active/ },
    { name: 'a person allowed no library', token: await tokenFor(authorization.issuer, 'stranger', { scope: 'memories:read memories:write', resource }), status: 403 },
    { name: 'a token with neither scope', token: await forged(firstKey, { scope: 'openid' }), status: 403, reason: /insufficient_scope/ },
  ];
  for (const attack of attacks) {
    const answer = await post(rpc('tools/call', { name: 'search_memories', arguments: { query: '' } }), { token: attack.token });
    assert.equal(answer.status, attack.status, `${attack.name}: ${answer.body}`);
    if (attack.status === 401) {
      assert.match(answer.challenge, /^Bearer error="invalid_token", error_description="[^"]+", resource_metadata="[^"]+", scope="memories:read memories:write"$/, attack.name);
    }
    if (attack.reason) assert.match(answer.challenge, attack.reason, attack.name);
    assert.doesNotMatch(answer.body, /"result"/, attack.name);
  }

  // A read-only token reads, and is refused create_memory with 403 naming
  // the scope it lacks.
  const reader = await tokenFor(authorization.issuer, 'reader', { scope: 'memories:read', resource });
  assert.equal((await post(rpc('tools/call', { name: 'search_memories', arguments: { query: '' } }), { token: reader })).status, 200);
  const write = await post(rpc('tools/call', { name: 'create_memory', arguments: { title: 'not allowed' } }), { token: reader });
  assert.equal(write.status, 403);
  assert.equal(write.challenge,
    `Bearer error="insufficient_scope", error_description="the tool needs the scope memories:write", ` +
      `resource_metadata="${new URL('/.well-known/oauth-protected-resource/mcp', resource)}", scope="memories:write"`);
  assert.equal((await post(rpc('tools/call', { name: 'update_memory', arguments: { memory_id: 'x' } }), { token: reader })).status, 403);

  // A token in the query string is not a token.
  const inQuery = await post(rpc('ping'), { path: `/mcp?access_token=${encodeURIComponent(issued)}` });
  assert.equal(inQuery.status, 401);
  tokensSeen.push(issued);
  assert.ok(!server.log.includes('access_token'));

  // Nothing the refused calls asked for was written.
  const listed = await post(rpc('tools/call', { name: 'search_memories', arguments: { query: 'not allowed' } }), { token: issued });
  assert.deepEqual(JSON.parse(JSON.parse(listed.body).result.content[0].text), []);
});

test('a key of the keys file and an opaque token checked by introspection work beside JWTs', async () => {
  assert.equal((await post(rpc('ping'), { token: key })).status, 200);
  await logShows(/ POST \/mcp 200 \d+\.\d{3}ms laptop\n/);
  const opaque = await tokenFor(authorization.issuer, 'opaque', { scope: 'memories:read', resource });
  assert.equal(opaque.split('.').length, 1);
  const read = await post(rpc('tools/call', { name: 'list_lists', arguments: {} }), { token: opaque });
  assert.equal(read.status, 200, read.body);
  assert.equal((await post(rpc('tools/call', { name: 'create_memory', arguments: { title: 'x' } }), { token: opaque })).status, 403);
});

test('a rotated signing key is picked up without a restart', async () => {
  const before = await tokenFor(authorization.issuer, 'alice', { scope: 'memories:read', resource });
  assert.equal((await post(rpc('ping'), { token: before })).status, 200);
  // The authorization server comes back with a new key only.
  await authorization.stop();
  const secondKey = await signingKey('key-2');
  authorization = await startAuthorizationServer({ port: authorizationPort, resource, keys: [secondKey] });
  // The keys are fetched again at most every 10 seconds, and the unknown
  // key of the attacks above just made them be fetched.
  await new Promise((resolve) => setTimeout(resolve, 10_500));
  const after = await tokenFor(authorization.issuer, 'alice', { scope: 'memories:read', resource });
  assert.match(Buffer.from(after.split('.')[0], 'base64url').toString(), /"kid":"key-2"/);
  const answer = await post(rpc('ping'), { token: after });
  assert.equal(answer.status, 200, answer.body);
  // The old key is gone from the set: a token it signed is refused now.
  assert.equal((await post(rpc('ping'), { token: await forged(firstKey) })).status, 401);
});
