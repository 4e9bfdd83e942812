// Drives a VISCA-over-IP camera (bare messages over UDP) with the npm
// visca-over-ip package: one absolute pan-tilt move, waited for until its
// ACK and completion, then the pan-tilt position inquiry, its answer read
// with the package's own parser and number helpers. Prints one JSON line;
// exits 1 when the camera did not answer in time.
//   node visca_client.js HOST PORT PAN TILT
'use strict';
const { ViscaCamera, ViscaCommand } = require('visca-over-ip');
const utils = require('visca-over-ip/dist/utils');

const [host, port, pan, tilt] = process.argv.slice(2);
const result = { ack: false, complete: false, pan: null, tilt: null };
const give = (code) => {
  console.log(JSON.stringify(result));
  process.exit(code);
};
setTimeout(() => give(1), 5000);

const camera = new ViscaCamera(host, Number(port));
camera.on('error', () => {});
camera.client.once('connect', () => {
  const move = ViscaCommand.cameraPanTiltDirect(0x10, 0x0e, Number(pan), Number(tilt));
  move.on('ack', () => { result.ack = true; });
  move.on('complete', () => {
    result.complete = true;
    // The inquiry's answer, as the package reads a packet.
    camera.client.on('message', (data) => {
      const reply = ViscaCommand.fromPacket([...data]);
      if (reply.messageType !== 0x50 || reply.socket !== 0) return;
      const nibbles = [reply.dataType, ...reply.data];
      result.pan = utils.v2si(nibbles.slice(0, 4));
      result.tilt = utils.v2si(nibbles.slice(4, 8));
      give(0);
    });
    camera.sendCommand(new ViscaCommand({ messageType: 0x09, dataType: 0x06, data: [0x12] }));
  });
  camera.sendCommand(move);
});
