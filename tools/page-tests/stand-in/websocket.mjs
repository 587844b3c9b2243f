// A small WebSocket server (RFC 6455, text frames) for the stand-in bridge. It admits an
// opening request as the application's server does: "GET /?token=T", a local Host with its
// port, and an Origin from its list.

import { createHash, timingSafeEqual } from 'node:crypto';
import { createServer } from 'node:http';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

export class Connection {
  constructor(socket, onMessage, onClose) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.fragments = [];
    this.onMessage = onMessage;
    this.onClose = onClose;
    this.open = true;
    socket.on('data', (chunk) => this.data(chunk));
    socket.on('close', () => this.closed());
    socket.on('error', () => socket.destroy());
  }

  send(text) {
    if (!this.open) return;
    const payload = Buffer.from(text, 'utf8');
    let header;
    if (payload.length < 126) {
      header = Buffer.from([0x81, payload.length]);
    } else if (payload.length < 65536) {
      header = Buffer.alloc(4);
      header[0] = 0x81;
      header[1] = 126;
      header.writeUInt16BE(payload.length, 2);
    } else {
      header = Buffer.alloc(10);
      header[0] = 0x81;
      header[1] = 127;
      header.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    this.socket.write(Buffer.concat([header, payload]));
  }

  close(code = 1000) {
    if (!this.open) return;
    const body = Buffer.alloc(2);
    body.writeUInt16BE(code, 0);
    this.socket.write(Buffer.concat([Buffer.from([0x88, 2]), body]));
    this.socket.end();
    this.open = false;
  }

  // Drops the connection without a closing handshake (the application has gone).
  destroy() {
    this.open = false;
    this.socket.destroy();
  }

  closed() {
    this.open = false;
    if (this.onClose) this.onClose(this);
    this.onClose = null;
  }

  data(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      const masked = (b[1] & 0x80) !== 0;
      let length = b[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (b.length < 4) return;
        length = b.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (b.length < 10) return;
        length = Number(b.readBigUInt64BE(2));
        offset = 10;
      }
      if (!masked || length > (1 << 20)) {
        this.close(1002);
        return;
      }
      if (b.length < offset + 4 + length) return;
      const mask = b.subarray(offset, offset + 4);
      const payload = Buffer.from(b.subarray(offset + 4, offset + 4 + length));
      for (let i = 0; i < payload.length; i += 1) payload[i] ^= mask[i % 4];
      this.buffer = b.subarray(offset + 4 + length);
      if (opcode === 0x8) {
        this.close(1000);
        return;
      }
      if (opcode === 0x9) {
        this.socket.write(Buffer.concat([Buffer.from([0x8a, payload.length]), payload]));
        continue;
      }
      if (opcode === 0x1 || opcode === 0x0) {
        this.fragments.push(payload);
        if (fin) {
          const text = Buffer.concat(this.fragments).toString('utf8');
          this.fragments = [];
          if (this.onMessage) this.onMessage(text, this);
        }
      }
    }
  }
}

// Listens on 127.0.0.1:port (0: any free port). options: { token, origins, onConnection,
// onMessage, onClose, onRefused }. Resolves to { port, close(), connections }.
export function listenWebSocket(port, options) {
  const connections = new Set();
  const server = createServer((req, res) => {
    res.writeHead(426, { 'Content-Type': 'text/plain' });
    res.end('WebSocket only');
  });
  server.on('upgrade', (req, socket) => {
    const refuse = (status, reason) => {
      if (options.onRefused) options.onRefused(reason);
      socket.end(`HTTP/1.1 ${status} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    const bound = server.address().port;
    const host = String(req.headers.host || '').toLowerCase();
    if (host !== `127.0.0.1:${bound}` && host !== `localhost:${bound}`) return refuse(403, 'foreign Host');
    const origin = req.headers.origin;
    if (origin !== undefined && !options.origins.includes(origin)) return refuse(403, 'foreign Origin');
    const prefix = '/?token=';
    if (!req.url.startsWith(prefix) || !sameText(req.url.slice(prefix.length), options.token)) {
      return refuse(403, 'bad token');
    }
    const key = req.headers['sec-websocket-key'];
    if (String(req.headers.upgrade || '').toLowerCase() !== 'websocket' || !key ||
        req.headers['sec-websocket-version'] !== '13') {
      return refuse(400, 'not a WebSocket request');
    }
    const accept = createHash('sha1').update(key + GUID).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    const conn = new Connection(socket, options.onMessage, (c) => {
      connections.delete(c);
      if (options.onClose) options.onClose(c);
    });
    connections.add(conn);
    if (options.onConnection) options.onConnection(conn);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve({
        port: server.address().port,
        connections,
        // Stops listening and drops every connection at once.
        close: () => new Promise((done) => {
          for (const c of connections) c.destroy();
          connections.clear();
          server.close(() => done());
        }),
      });
    });
  });
}
