// A real OAuth authorization server for the tests: oidc-provider (certified
// OpenID provider) on a loopback port, issuing JWT access tokens (RFC 9068)
// bound to a resource (RFC 8707) through the client credentials grant, and
// opaque ones for the client "opaque", checked by introspection.
import { createServer } from 'node:net';
import { generateKeyPair, exportJWK } from 'jose';
import Provider from 'oidc-provider';

export const secret = 'a-client-secret-long-enough-for-the-tests';
export const introspectionSecret = 'the-resource-servers-own-secret';

// Clients, each one person: its id is the subject of its tokens.
const clients = [
  { client_id: 'alice', scope: 'memories:read memories:write' },
  { client_id: 'bob', scope: 'memories:read memories:write' },
  { client_id: 'carol', scope: 'memories:read memories:write' },
  { client_id: 'reader', scope: 'memories:read' },
  { client_id: 'stranger', scope: 'memories:read memories:write' },
  { client_id: 'opaque', scope: 'memories:read memories:write' },
  { client_id: 'orvane-server' },
].map(({ client_id, scope }) => ({
  client_id,
  client_secret: client_id === 'orvane-server' ? introspectionSecret : secret,
  grant_types: ['client_credentials'],
  redirect_uris: [],
  response_types: [],
  ...(scope ? { scope } : {}),
  token_endpoint_auth_method: 'client_secret_basic',
}));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A signing key pair: the private JWK for the provider, and the key itself
// for forging tokens in the tests.
export async function signingKey(kid, alg = 'RS256') {
  const { privateKey, publicKey } = await generateKeyPair(alg, { extractable: true });
  const jwk = { ...(await exportJWK(privateKey)), kid, alg, use: 'sig' };
  return { kid, alg, jwk, privateKey, publicKey, publicJwk: { ...(await exportJWK(publicKey)), kid, alg, use: 'sig' } };
}

// Starts the provider on `port` with `keys` (from signingKey()); resolves to
// { issuer, stop() }. `resource`: the only resource it mints tokens for.
export async function startAuthorizationServer({ port, resource, keys }) {
  const issuer = `http://127.0.0.1:${port}`;
  const provider = new Provider(issuer, {
    clients,
    jwks: { keys: keys.map((key) => key.jwk) },
    scopes: ['memories:read', 'memories:write'],
    ttl: { ClientCredentials: 300 },
    // A client credentials token names no person in its introspection
    // answer; the client "opaque" stands for one, as a person's would.
    extraTokenClaims: (ctx, token) => (token.clientId === 'opaque' ? { sub: 'opaque' } : undefined),
    features: {
      devInteractions: { enabled: false },
      clientCredentials: { enabled: true },
      introspection: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: () => resource,
        useGrantedResource: () => true,
        getResourceServerInfo: (ctx, indicator, client) => {
          if (indicator !== resource) throw new Error(`unknown resource ${indicator}`);
          return {
            scope: 'memories:read memories:write',
            audience: resource,
            accessTokenTTL: 300,
            accessTokenFormat: client.clientId === 'opaque' ? 'opaque' : 'jwt',
            jwt: { sign: { alg: keys[0].alg } },
          };
        },
      },
    },
  });
  provider.on('server_error', (ctx, error) => console.error('oidc-provider:', error));
  const server = await new Promise((resolve) => {
    const listening = provider.listen(port, '127.0.0.1', () => resolve(listening));
  });
  return {
    issuer,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

// An access token for `client`, as the token endpoint issues it.
export async function tokenFor(issuer, client, { scope, resource } = {}) {
  const form = new URLSearchParams({ grant_type: 'client_credentials' });
  if (scope) form.set('scope', scope);
  if (resource) form.set('resource', resource);
  const answer = await fetch(`${issuer}/token`, {
    method: 'POST',
    headers: {
      Authorization: `Basic ${Buffer.from(`${client}:${secret}`).toString('base64')}`,
      'Content-Type': 'application/x-www-form-urlencoded',
    },
    body: form,
  });
  const body = await answer.json();
  if (!answer.ok) throw new Error(`token for ${client}: ${JSON.stringify(body)}`);
  return body.access_token;
}
