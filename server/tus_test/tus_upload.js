// Drives one resumable upload with tus-js-client, for the server's end-to-end tests.
//
//   node tus_upload.js '{"action":"upload","endpoint":URL,"token":T,"file":PATH,...}'
//
// actions: "upload" sends the whole file; "start" sends until at least stopAfter bytes were
// acknowledged, then stops and prints the upload URL; "resume" goes on from "url"; "terminate"
// drops the upload at "url". Prints one JSON line: {"ok":true,"url":...} or {"ok":false,...}.
"use strict";

const fs = require("fs");
const tus = require("tus-js-client");

const args = JSON.parse(process.argv[2]);
const headers = { "X-Auth": args.token };

function report(result) {
  process.stdout.write(JSON.stringify(result) + "\n");
  process.exit(result.ok ? 0 : 1);
}

function failure(err) {
  const res = err.originalResponse;
  report({ ok: false, error: String(err), status: res ? res.getStatus() : 0 });
}

if (args.action === "terminate") {
  tus.Upload.terminate(args.url, { headers, retryDelays: null })
    .then(() => report({ ok: true }))
    .catch(failure);
} else {
  const data = fs.readFileSync(args.file);
  const options = {
    headers,
    chunkSize: args.chunkSize || Infinity,
    retryDelays: null,
    uploadDataDuringCreation: Boolean(args.withCreation),
    metadata: { filename: args.file.split("/").pop() },
    onError: failure,
    onSuccess: () => report({ ok: true, url: upload.url }),
  };
  if (args.action === "resume") {
    options.uploadUrl = args.url;
  } else {
    options.endpoint = args.endpoint;
  }
  if (args.action === "start") {
    options.onChunkComplete = (chunk, accepted) => {
      if (accepted >= args.stopAfter) {
        upload.abort(false).then(() => report({ ok: true, url: upload.url, accepted }));
      }
    };
  }
  const upload = new tus.Upload(data, options);
  upload.start();
}
