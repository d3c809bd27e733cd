// Shared set-up of the accessibility tests: one test server and browser per file, pages at the
// editor's own window size, and the language and theme set as stored settings set them.
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs } from './support-library.mjs';

// The editor's own window size.
const viewport = { width: 1200, height: 810 };

export async function a11ySuite() {
  const server = await startServer({ dialogs: [] });
  const browser = await launchBrowser();
  return {
    script: dialogScript(server.config),
    dir: tempFolder(),
    async open(options = {}) {
      const opened = await openPage(browser, server.url, undefined, { viewport, ...options });
      opened.dialogs = pageDialogs(opened.page);
      opened.page.setDefaultTimeout(15000);
      return opened;
    },
    async close() {
      await browser.close();
      await server.stop();
      removeTempFolders();
    },
  };
}

export async function setLook(page, lang, theme) {
  await page.evaluate(
    ([lang, theme]) => {
      for (const [id, v] of [['languageMode', lang], ['themeMode', theme]]) {
        const b = document.getElementById(id);
        b.value = v;
        b.dispatchEvent(new Event('restore'));
      }
    },
    [lang, theme],
  );
}

// The id of the focused element; for a row of the list, its entry's name.
export function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    return e && e.tagName === 'TR' && e.tnEntry ? e.tnEntry.name : e && (e.id || e.tagName);
  });
}
