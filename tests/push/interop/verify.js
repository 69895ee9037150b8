// Reads what a stand-in push service received (a JSON file named on the command line), then
// decrypts the body with the subscriber's keys through http_ece and verifies the VAPID token
// through jws (web-push's own JWS library), independently of the server's code. Prints
// {"plaintext", "claims", "k"} on success; exits 1 with the reason otherwise.
'use strict';
const fs = require('fs');
const crypto = require('crypto');
const ece = require('http_ece');
const jws = require('jws');
require('web-push'); // the package whose dependencies these are must load too

function fail(msg) {
  process.stderr.write(msg + '\n');
  process.exit(1);
}

const got = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const header = (name) => got.headers[name.toLowerCase()] || '';

if (header('content-encoding') !== 'aes128gcm') fail('content-encoding is not aes128gcm');

const receiver = crypto.createECDH('prime256v1');
receiver.setPrivateKey(Buffer.from(got.receiver_private, 'base64url'));
let plaintext;
try {
  plaintext = ece.decrypt(Buffer.from(got.body, 'base64url'), {
    version: 'aes128gcm',
    privateKey: receiver,
    authSecret: Buffer.from(got.auth, 'base64url'),
  });
} catch (e) {
  fail('decryption failed: ' + e.message);
}

const m = /^vapid t=([^,\s]+),\s*k=([A-Za-z0-9_-]+)$/.exec(header('authorization'));
if (!m) fail('authorization is not "vapid t=…, k=…": ' + header('authorization'));
const [, token, k] = m;
const point = Buffer.from(k, 'base64url');
if (point.length !== 65 || point[0] !== 4) fail('k is not an uncompressed P-256 point');
const publicKey = crypto.createPublicKey({
  key: { kty: 'EC', crv: 'P-256', x: point.subarray(1, 33).toString('base64url'), y: point.subarray(33).toString('base64url') },
  format: 'jwk',
});
if (!jws.verify(token, 'ES256', publicKey.export({ type: 'spki', format: 'pem' }))) fail('VAPID signature does not verify');
const decoded = jws.decode(token);
if (decoded.header.alg !== 'ES256' || decoded.header.typ !== 'JWT') fail('unexpected JWT header');
const claims = typeof decoded.payload === 'string' ? JSON.parse(decoded.payload) : decoded.payload;

process.stdout.write(JSON.stringify({ plaintext: plaintext.toString('utf8'), claims, k, ttl: header('ttl') }));
