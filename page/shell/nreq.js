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
