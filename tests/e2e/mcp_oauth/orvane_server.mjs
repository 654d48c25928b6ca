// orvane-mcp --http as the sign-in tests run it: started with its options,
// its standard output and error kept, ready once it says it is serving, and
// stopped with SIGTERM, which it must answer by exiting cleanly.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

export async function startOrvane(binary, args, env) {
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, log: '', out: '' };
  child.stdout.on('data', (chunk) => (server.out += chunk.toString()));
  await new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      server.log += chunk.toString();
      if (server.log.includes('orvane-mcp: serving ')) resolve();
    });
    child.on('exit', (code) => reject(new Error(`the server exited (${code}): ${server.log}`)));
  });
  return server;
}

export async function stopOrvane(server) {
  if (!server || server.child.exitCode !== null) return;
  const exited = new Promise((resolve) => server.child.on('exit', (code) => resolve(code)));
  server.child.kill('SIGTERM');
  assert.equal(await exited, 0);
}
