// A ZMODEM receiver built on zmodem.js, for the sender's tests: it speaks on
// standard input and output and writes every offered file into OUTDIR.
//
//   node receive.js MODULES_DIR OUTDIR
//
// MODULES_DIR is where npm installed zmodem.js. Exit status: 0 when the
// session ended normally, 1 on a protocol error, 2 when the line closed
// mid-session, 4 when it closed before a session began.
"use strict";

const fs = require("fs");
const path = require("path");
const Zmodem = require(path.join(process.argv[2], "zmodem.js"));
const outdir = process.argv[3];

function send(octets) {
  const buf = Buffer.from(octets);
  let off = 0;
  while (off < buf.length) {
    try {
      off += fs.writeSync(1, buf, off);
    } catch (e) {
      if (e.code !== "EAGAIN") throw e;  // stdout shares stdin's non-blocking socket
    }
  }
}

let session = null;
const sentry = new Zmodem.Sentry({
  to_terminal() {},
  on_retract() {},
  sender: send,
  on_detect(detection) {
    session = detection.confirm();
    if (session.type !== "receive") process.exit(1);
    session.on("offer", (offer) => {
      const name = path.basename(offer.get_details().name);
      const chunks = [];
      offer
        .accept({ on_input: (payload) => chunks.push(Buffer.from(payload)) })
        .then(() => fs.writeFileSync(path.join(outdir, name), Buffer.concat(chunks)));
    });
    session.on("session_end", () => setImmediate(() => process.exit(0)));
    session.start();
  },
});

process.stdin.on("data", (buf) => {
  try {
    sentry.consume(buf);
  } catch (e) {
    console.error(e);
    process.exit(1);
  }
});
process.stdin.on("end", () => process.exit(session ? 2 : 4));
