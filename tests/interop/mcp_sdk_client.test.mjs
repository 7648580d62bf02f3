// The official MCP TypeScript SDK clients (the 1.x line and the 2.x client package) against `tavorin
// --mcp` on a seeded vault: the handshake in every protocol version, each client line with its defaults
// and with the versions it can be held to, the tool list, every tool with valid and invalid arguments, pictures decoded
// by their declared type, and a call forwarded to a running application over its Unix socket.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ClientV2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as StdioClientTransportV2 } from '@modelcontextprotocol/client/stdio';

const binary = process.env.TAVORIN_BINARY;
const peer = process.env.TAVORIN_INTEROP_PEER;
assert.ok(binary && peer, 'TAVORIN_BINARY and TAVORIN_INTEROP_PEER name the built programs');

let root;
let env;
let database;
let ids;
const clients = [];

// A private home: the vault, the key file and the socket all live under it; no session bus is passed
// on, so the key lives in an owner-only file there.
before(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavorin-interop-'));
  env = {
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    PATH: process.env.PATH,
  };
  database = path.join(root, 'seeded', 'vault.sqlite');
  ids = JSON.parse(execFileSync(peer, ['seed', database], { env }).toString());
});

after(async () => {
  for (const client of clients) await client.close().catch(() => {});
  fs.rmSync(root, { recursive: true, force: true });
});

async function connect(args, extraEnv = {}) {
  const transport = new StdioClientTransport({ command: binary, args, env: { ...env, ...extraEnv }, stderr: 'pipe' });
  const client = new Client({ name: 'tavorin-interop', version: '1.0.0' });
  await client.connect(transport);
  clients.push(client);
  return client;
}

function payload(result) {
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

function imageOf(result) {
  assert.equal(result.content.length, 2, 'a text item and an image item');
  const item = result.content[1];
  assert.equal(item.type, 'image');
  return { mimeType: item.mimeType, bytes: Buffer.from(item.data, 'base64') };
}

// Width and height from the file itself, read by the rules of the type it claims to be.
function decodedSize({ mimeType, bytes }) {
  if (mimeType === 'image/png') {
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  }
  if (mimeType === 'image/jpeg') {
    assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8]);
    for (let i = 2; i + 9 < bytes.length; ) {
      assert.equal(bytes[i], 0xff, 'JPEG marker');
      const marker = bytes[i + 1];
      const length = bytes.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xc2) return [bytes.readUInt16BE(i + 7), bytes.readUInt16BE(i + 5)];
      i += 2 + length;
    }
    assert.fail('no frame header in the JPEG');
  }
  assert.equal(mimeType, 'image/webp');
  assert.equal(bytes.subarray(0, 4).toString(), 'RIFF');
  assert.equal(bytes.subarray(8, 16).toString(), 'WEBPVP8L');
  // libwebp's own decoder must accept it: dwebp writes a PNG whose size we read back.
  const file = path.join(root, `frame-${Date.now()}-${Math.random()}.webp`);
  fs.writeFileSync(file, bytes);
  execFileSync('dwebp', [file, '-o', `${file}.png`], { stdio: 'ignore' });
  const png = fs.readFileSync(`${file}.png`);
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

test('initialize answers each supported protocol version and falls back for others', async () => {
  const cases = [
    ['2024-11-05', '2024-11-05'],
    ['2025-03-26', '2025-03-26'],
    ['2025-06-18', '2025-06-18'],
    ['2025-11-25', '2025-11-25'],
    // Needs server/discover, which is not served: the newest version we do speak instead.
    ['2026-07-28', '2025-11-25'],
    ['1999-01-01', '2025-11-25'],
  ];
  for (const [asked, answered] of cases) {
    const transport = new StdioClientTransport({ command: binary, args: ['--mcp', '--db', database], env, stderr: 'pipe' });
    const reply = new Promise((resolve, reject) => {
      transport.onmessage = resolve;
      transport.onerror = reject;
    });
    await transport.start();
    await transport.send({
      jsonrpc: '2.0',
      id: 1,
      method: 'initialize',
      params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'raw', version: '0' } },
    });
    const message = await reply;
    await transport.close();
    assert.equal(message.id, 1);
    assert.deepEqual(message.result, {
      protocolVersion: answered,
      capabilities: { tools: { listChanged: false } },
      serverInfo: { name: 'tavorin-mcp', version: '0.3.0' },
    }, asked);
  }
});

test('the SDK client connects, pings and lists the four read-only tools', async () => {
  const client = await connect(['--mcp', '--db', database]);
  assert.deepEqual(client.getServerVersion(), { name: 'tavorin-mcp', version: '0.3.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.deepEqual(await client.ping(), {});
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['search_screen_memory', 'get_screen_frame', 'recent_activity', 'list_captured_apps']);
  assert.deepEqual(tools.map((t) => t.annotations.title), ['Search Screen Memory', 'Get Screen Frame', 'Recent Activity', 'List Captured Apps']);
  for (const tool of tools) {
    assert.equal(tool.annotations.readOnlyHint, true);
    assert.equal(tool.annotations.destructiveHint, false);
    assert.equal(tool.inputSchema.type, 'object');
  }
  assert.deepEqual(tools[0].inputSchema.required, ['query']);
  assert.deepEqual(tools[1].inputSchema.required, ['frame_id']);
  assert.deepEqual(tools[1].inputSchema.properties.format.enum, ['png', 'jpeg', 'webp']);
  assert.equal(tools[2].inputSchema.required, undefined);
});

// The initialize reply as it crossed the transport, whatever the client does with it.
function recordInitializeReply(transport) {
  const seen = {};
  let handler;
  Object.defineProperty(transport, 'onmessage', {
    get: () => handler && ((message) => {
      if (message.id !== undefined && message.result?.protocolVersion) seen.version = message.result.protocolVersion;
      handler(message);
    }),
    set: (h) => { handler = h; },
  });
  return seen;
}

test('both SDK client lines connect with their defaults and with the versions they can be held to', async () => {
  const v1Transport = new StdioClientTransport({ command: binary, args: ['--mcp', '--db', database], env, stderr: 'pipe' });
  const v1Reply = recordInitializeReply(v1Transport);
  const v1 = new Client({ name: 'tavorin-interop', version: '1.0.0' });
  await v1.connect(v1Transport);
  clients.push(v1);
  assert.equal(v1Reply.version, '2025-11-25', 'the 1.x client asks for its newest version and gets it');
  assert.equal((await v1.listTools()).tools.length, 4);

  const cases = [
    ['defaults', {}, '2025-11-25'],
    ['held to 2025-06-18', { supportedProtocolVersions: ['2025-06-18'] }, '2025-06-18'],
    ['held to 2024-11-05', { supportedProtocolVersions: ['2024-11-05'] }, '2024-11-05'],
    ['probing for the 2026 revisions first', { versionNegotiation: { mode: 'auto' } }, '2025-11-25'],
  ];
  for (const [what, options, version] of cases) {
    const client = new ClientV2({ name: 'tavorin-interop', version: '2.0.0' }, options);
    await client.connect(new StdioClientTransportV2({ command: binary, args: ['--mcp', '--db', database], env, stderr: 'pipe' }));
    clients.push(client);
    assert.equal(client.getNegotiatedProtocolVersion(), version, what);
    assert.deepEqual(client.getServerVersion(), { name: 'tavorin-mcp', version: '0.3.0' }, what);
    const found = await client.callTool({ name: 'search_screen_memory', arguments: { query: 'Dokumentation' } });
    assert.equal(found.isError, false, what);
    assert.deepEqual(payload(found).matches.map((m) => m.id), [ids.browser], what);
  }

  // Pinned to a revision we do not serve, the 2.x client is told so while connecting.
  const pinned = new ClientV2({ name: 'tavorin-interop', version: '2.0.0' }, { versionNegotiation: { mode: { pin: '2026-07-28' } } });
  await assert.rejects(
    pinned.connect(new StdioClientTransportV2({ command: binary, args: ['--mcp', '--db', database], env, stderr: 'pipe' })),
    /did not offer pinned protocol version 2026-07-28/);
});

test('get_screen_frame returns the frame and a picture of the declared type', async () => {
  const client = await connect(['--mcp', '--db', database]);
  const cases = [
    [{ frame_id: ids.terminal, format: 'png' }, 'image/png', [800, 450]],
    [{ frame_id: String(ids.terminal), format: 'jpeg', max_long_edge: 400 }, 'image/jpeg', [400, 225]],
    [{ frame_id: ids.browser, format: 'WEBP' }, 'image/webp', [640, 480]],
    [{ frame_id: ids.browser, format: 'webp', crop: { x: 0.5, y: 0.5, width: 1, height: 1 } }, 'image/webp', [320, 240]],
    [{ frame_id: ids.editor, format: 'gif' }, 'image/jpeg', [800, 450]],
  ];
  for (const [args, mimeType, size] of cases) {
    const result = await client.callTool({ name: 'get_screen_frame', arguments: args });
    assert.equal(result.isError, false, JSON.stringify(args));
    const frame = payload(result);
    assert.equal(frame.imageAttached, true);
    assert.equal(frame.format, mimeType);
    const image = imageOf(result);
    assert.equal(image.mimeType, mimeType);
    assert.deepEqual(decodedSize(image), size, JSON.stringify(args));
  }
  const browser = payload(await client.callTool({ name: 'get_screen_frame', arguments: { frame_id: ids.browser } }));
  assert.equal(browser.windowTitle, 'Docs — Käse/Straße');
  assert.equal(browser.ocrText, 'Grüße aus der Dokumentation');
  assert.equal(browser.appBundleID, 'firefox');

  const notes = await client.callTool({ name: 'get_screen_frame', arguments: { frame_id: ids.notes, format: 'png' } });
  assert.equal(notes.content.length, 1);
  assert.deepEqual([payload(notes).hasVisualFrame, payload(notes).imageAttached, payload(notes).format], [false, false, null]);
});

test('invalid arguments come back as tool errors, never as protocol errors', async () => {
  const client = await connect(['--mcp', '--db', database]);
  const cases = [
    ['get_screen_frame', {}, "Missing required integer 'frame_id'."],
    ['get_screen_frame', { frame_id: 'twelve' }, "Missing required integer 'frame_id'."],
    ['get_screen_frame', { frame_id: 999999 }, 'Frame 999999 not found.'],
    ['search_screen_memory', { query: '   ' }, "Missing non-empty 'query' string."],
    ['search_screen_memory', {}, "Missing non-empty 'query' string."],
    ['no_such_tool', {}, "Unknown tool 'no_such_tool'."],
  ];
  for (const [name, args, error] of cases) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, name);
    assert.deepEqual(payload(result), { error }, name);
  }
  // Odd crops and sizes never break the call.
  for (const crop of [{ x: -1, y: 'NaN', width: 1e308, height: 0 }, 'nonsense', { x: 0, y: 0, width: 0, height: 0 }]) {
    const result = await client.callTool({ name: 'get_screen_frame', arguments: { frame_id: ids.editor, crop, max_long_edge: -5 } });
    assert.equal(result.isError, false, JSON.stringify(crop));
  }
});

test('recent_activity, its aliases and the lookback app list', async () => {
  const client = await connect(['--mcp', '--db', database]);
  const recent = await client.callTool({ name: 'recent_activity', arguments: { include_frame_image: true } });
  const activity = payload(recent);
  assert.deepEqual(activity.frames.map((f) => f.id), [ids.editor, ids.notes, ids.browser, ids.terminal]);
  assert.deepEqual(activity.captures, activity.frames);
  assert.equal(activity.count, 4);
  assert.equal(activity.minutes, 30);
  assert.equal(activity.imageAttached, true);
  assert.deepEqual(decodedSize(imageOf(recent)), [800, 450]);

  const anchored = payload(await client.callTool({ name: 'get_recent_context', arguments: { frame_id: ids.terminal, limit: 2, app_name: ' NOTES ' } }));
  assert.deepEqual(anchored.frames.map((f) => f.id), [ids.terminal, ids.notes]);

  const apps = payload(await client.callTool({ name: 'list_captured_apps', arguments: { since_minutes: 60 } }));
  assert.equal(apps.count, 4);
  assert.deepEqual(apps.apps.map((a) => a.appName), ['Code', 'Notes', 'Firefox', 'Terminal']);
  assert.deepEqual(apps.episodes, apps.apps);
});

test('search, its aliases, the status and the daily summary', async () => {
  const client = await connect(['--mcp', '--db', database]);
  const ids_of = (result) => payload(result).matches.map((m) => m.id);

  const config = await client.callTool({ name: 'search_screen_memory', arguments: { query: 'parse_config' } });
  assert.equal(config.isError, false);
  assert.deepEqual(new Set(ids_of(config)), new Set([ids.editor, ids.terminal]));
  for (const match of payload(config).matches) assert.equal(typeof match.rrfScore, 'number');
  assert.deepEqual(ids_of(await client.callTool({ name: 'search_screen', arguments: { query: 'Grüße' } })), [ids.browser]);
  assert.deepEqual(ids_of(await client.callTool({ name: 'search_memory', arguments: { query: 'milk', limit: '3' } })), [ids.notes]);
  assert.deepEqual(ids_of(await client.callTool({ name: 'search_screen_memory', arguments: { query: 'parse_config', app_name: 'Code' } })),
    [ids.editor]);

  const status = payload(await client.callTool({ name: 'get_status', arguments: {} }));
  assert.equal(Object.keys(status).length, 16);
  assert.equal(status.databaseExists, true);
  assert.equal(status.frameCount, 4);
  assert.equal(status.captureCount, 4);
  assert.equal(status.databasePath, database);
  assert.match(status.latestCaptureAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  const today = payload(await client.callTool({ name: 'list_captured_apps', arguments: {} }));
  assert.ok(today.count >= 1);
  assert.deepEqual(today.episodes, today.apps);
  assert.deepEqual(payload(await client.callTool({ name: 'get_daily_summary', arguments: { date: 'not a date' } })), today);
  assert.equal(payload(await client.callTool({ name: 'list_captured_apps', arguments: { date: '2001-01-01' } })).count, 0);
});

test('without a vault the tools answer their empty results and create nothing', async () => {
  const client = await connect(['--mcp', '--no-socket'], { XDG_DATA_HOME: path.join(root, 'empty') });
  const search = payload(await client.callTool({ name: 'search_screen_memory', arguments: { query: 'x' } }));
  assert.deepEqual(search, { count: 0, matches: [], note: 'Tavorin vault has not recorded any frames yet.', query: 'x' });
  const status = payload(await client.callTool({ name: 'get_status', arguments: {} }));
  assert.equal(status.databaseExists, false);
  assert.equal(Object.keys(status).length, 15);
  const frame = await client.callTool({ name: 'get_screen_frame', arguments: { frame_id: 1 } });
  assert.equal(frame.isError, true);
  assert.deepEqual(payload(frame), { error: 'Tavorin vault database does not exist yet.' });
  assert.equal(fs.existsSync(path.join(root, 'empty')), false);
});

test('tool calls are forwarded to the running application over its socket', async () => {
  const appDatabase = path.join(root, 'app', 'vault.sqlite');
  const socket = path.join(root, 'app', 'mcp.sock');
  const appIds = JSON.parse(execFileSync(peer, ['seed', appDatabase], { env }).toString());
  const app = spawn(peer, ['serve', appDatabase, socket], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      app.stdout.on('data', (chunk) => chunk.toString().includes('READY') && resolve());
      app.on('exit', (code) => reject(new Error(`application exited with ${code}`)));
    });
    // No local vault at all: whatever comes back was answered by the application.
    const client = await connect(['--mcp'], { XDG_DATA_HOME: path.join(root, 'nothing-here'), TAVORIN_MCP_SOCK: socket });
    const activity = payload(await client.callTool({ name: 'recent_activity', arguments: {} }));
    assert.deepEqual(activity.frames.map((f) => f.id), [appIds.editor, appIds.notes, appIds.browser, appIds.terminal]);
    const picture = await client.callTool({ name: 'get_screen_frame', arguments: { frame_id: appIds.browser, format: 'webp' } });
    assert.deepEqual(decodedSize(imageOf(picture)), [640, 480]);

    // With --no-socket the same call is answered locally, from no vault.
    const local = await connect(['--mcp', '--no-socket'], { XDG_DATA_HOME: path.join(root, 'nothing-here'), TAVORIN_MCP_SOCK: socket });
    assert.equal(payload(await local.callTool({ name: 'recent_activity', arguments: {} })).note,
      'Tavorin vault has not recorded any frames yet.');
  } finally {
    app.stdin.end();
    await new Promise((resolve) => (app.exitCode !== null ? resolve() : app.on('exit', resolve)));
  }
});
