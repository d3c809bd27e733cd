// The page's only way to call a native route: the page key goes in X-Tonvale-Key, and every
// failure becomes an Error whose message is what the user is shown.
import facts from '../../facts/facts.json' with { type: 'json' };
import { connection } from './connection.js';
import { english } from './dom.js';

export function httpError(message, status) {
  const e = new Error(message);
  e.status = status;
  return e;
}

export async function nReq(path, options = {}) {
  let res;
  try {
    res = await fetch(connection.encoderBase + '/' + path, {
      ...options,
      headers: { [facts.keyHeader]: connection.encoderToken },
    });
  } catch {
    throw new Error('内部接続エラー。再起動してください。');
  }
  return answered(res);
}

// `nReq` for a POST whose body is the file being saved: sent by XMLHttpRequest, whose upload
// reports its progress (fetch says nothing until the answer), `sent(done, total)` hearing the
// bytes on their way. The answer has what callers of `nReq` use: status, headers, json(), text().
export async function nUpload(path, body, sent) {
  const res = await new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open('POST', connection.encoderBase + '/' + path);
    x.setRequestHeader(facts.keyHeader, connection.encoderToken);
    x.responseType = 'text';
    x.upload.onprogress = (ev) => {
      if (ev.lengthComputable) sent(ev.loaded, ev.total);
    };
    x.onload = () => resolve(xhrAnswer(x));
    x.onerror = x.onabort = x.ontimeout = () => reject(new Error('内部接続エラー。再起動してください。'));
    x.send(body);
  });
  return answered(res);
}

function xhrAnswer(x) {
  const headers = new Headers();
  for (const line of x.getAllResponseHeaders().split('\r\n')) {
    const at = line.indexOf(':');
    if (at > 0) headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
  }
  const text = String(x.responseText || '');
  return { status: x.status, headers, text: async () => text, json: async () => JSON.parse(text) };
}

async function answered(res) {
  if (res.status < 200 || res.status > 299) {
    // 409 is an overwrite or quit refused while a save runs: to the user the save did not happen.
    if (res.status === 409) throw httpError('保存がキャンセルされました', res.status);
    let text = '';
    try {
      text = (await res.text()).trim();
    } catch {
      // A body that breaks off still leaves the status to report.
    }
    throw httpError(text || 'HTTP ' + res.status, res.status);
  }
  if (res.headers.get(facts.ownerChangedHeader) === '1') {
    alert(
      english()
        ? 'Saved successfully, but the file could not keep its owner or group.'
        : '保存できましたが、ファイルの所有者またはグループを元のままにできませんでした。',
    );
  }
  if (res.headers.get(facts.backupRetainedHeader) === '1') {
    alert(
      english()
        ? 'Saved successfully, but the temporary backup could not be removed.'
        : '保存できましたが、一時バックアップを削除できませんでした。',
    );
  }
  return res;
}
