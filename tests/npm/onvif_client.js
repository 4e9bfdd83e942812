// Drives an ONVIF camera with the npm onvif package: connects as it does
// (clock, services, profiles, video sources; the WS-Security digest on the
// camera's clock), makes one AbsoluteMove and reads GetStatus. Prints one
// JSON line; exits 1 on an error or when the camera did not answer in time.
// The password is the environment's XQ_ONVIF_PASSWORD.
//   node onvif_client.js HOST PORT USER X Y
'use strict';
const { Cam } = require('onvif');

const [host, port, user, x, y] = process.argv.slice(2);
const result = { connected: false, moved: false, x: null, y: null, error: null };
const give = (code) => {
  console.log(JSON.stringify(result));
  process.exit(code);
};
setTimeout(() => { result.error = 'timeout'; give(1); }, 8000);

const cam = new Cam({ hostname: host, port: Number(port), username: user,
                      password: process.env.XQ_ONVIF_PASSWORD, timeout: 5000 }, (err) => {
  if (err) { result.error = String(err.message || err); return give(1); }
  result.connected = true;
  cam.absoluteMove({ x: Number(x), y: Number(y), onlySendPanTilt: true }, (moveErr) => {
    if (moveErr) { result.error = String(moveErr.message || moveErr); return give(1); }
    result.moved = true;
    cam.getStatus((statusErr, status) => {
      if (statusErr) { result.error = String(statusErr.message || statusErr); return give(1); }
      result.x = Number(status.position.x);
      result.y = Number(status.position.y);
      give(0);
    });
  });
});
