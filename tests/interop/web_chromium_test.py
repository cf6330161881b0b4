"""The web set, as the README's lines write it, used by a browser: Debian's Chromium, headless,
driven over its DevTools protocol, loads pages of a site served from 127.0.0.1 whose <head> is
head.html pasted in, a page at the site's root (index.html) and one a folder below it
(docs/page.html). From both, every link of head.html and every icon of the manifest it links is
fetched with status 200 and decodes at the size it declares (a startup image at its media
query's screen), and Page.getInstallabilityErrors answers no error. A line with --base-path
/app/ serves its set at /app/ and loads its pages there.

usage: web_chromium_test.py TARNWICK_BATCH README LOGO
Exit status 0 when Chromium takes every page, 1 with Chromium's own answers when not, 77 when
chromium or python3-websocket is missing."""

import functools
import http.server
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readme_sets  # noqa: E402

TIMEOUT = 60

PROBE = r"""
(async () => {
  async function probe(url) {
    const response = await fetch(url, {cache: "no-store"});
    const result = {url: url, status: response.status};
    if (response.ok) {
      try {
        const bitmap = await createImageBitmap(await response.blob());
        result.width = bitmap.width;
        result.height = bitmap.height;
      } catch (e) {
        result.error = String(e);
      }
    }
    return result;
  }
  const out = {links: [], icons: [], manifest: null};
  for (const link of document.querySelectorAll("link[rel]")) {
    const entry = {rel: link.rel, href: link.href, sizes: link.getAttribute("sizes"),
                   media: link.media};
    if (link.rel === "manifest") {
      const response = await fetch(link.href, {cache: "no-store"});
      entry.status = response.status;
      if (response.ok) {
        out.manifest = await response.json();
        for (const icon of out.manifest.icons || []) {
          const result = await probe(new URL(icon.src, link.href).href);
          result.sizes = icon.sizes;
          out.icons.push(result);
        }
      }
    } else {
      Object.assign(entry, await probe(link.href));
    }
    out.links.push(entry);
  }
  return JSON.stringify(out);
})()
"""


class DevTools:
    """One page of Chromium over its DevTools protocol."""

    def __init__(self, websocket, url):
        # Chromium refuses a DevTools connection that names an origin it was not told to allow.
        self.socket = websocket.create_connection(url, timeout=TIMEOUT, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]
            self.events.append(message)

    def wait_for(self, event):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            for i, message in enumerate(self.events):
                if message.get("method") == event:
                    del self.events[: i + 1]
                    return message
            self.events.append(json.loads(self.socket.recv()))
        raise RuntimeError(f"no {event} within {TIMEOUT} s")


class Chromium:
    def __init__(self, profile):
        args = ["chromium", "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + TIMEOUT
        while not (os.path.exists(port_file) and len(open(port_file).read().split()) >= 2):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("chromium did not open its DevTools port")
            time.sleep(0.1)
        self.port = int(open(port_file).read().split()[0])

    def page(self, websocket):
        import urllib.request
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list",
                                                   timeout=TIMEOUT))
        page = next(t for t in targets if t["type"] == "page")
        return DevTools(websocket, page["webSocketDebuggerUrl"])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Site:
    """The folder `root` served at http://127.0.0.1:PORT/ on a free port."""

    def __init__(self, root):
        handler = functools.partial(Quiet, directory=root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".webmanifest": "application/manifest+json"})

    def log_message(self, *args):
        pass


def declared_sizes(entry):
    """The (width, height) pairs an entry declares: its sizes, or its media query's screen."""
    if entry.get("sizes"):
        return [tuple(int(n) for n in s.split("x")) for s in entry["sizes"].split()]
    media = dict(re.findall(r"\(([-a-z]+): ([0-9.]+)(?:px)?\)", entry.get("media") or ""))
    if "device-width" in media:
        ratio = float(media.get("-webkit-device-pixel-ratio", 1))
        return [(round(float(media["device-width"]) * ratio),
                 round(float(media["device-height"]) * ratio))]
    return []


def check_page(page, url, problems, where):
    page.call("Page.enable")
    page.call("Page.navigate", url=url)
    page.wait_for("Page.loadEventFired")
    probed = json.loads(page.call("Runtime.evaluate", expression=PROBE, awaitPromise=True,
                                  returnByValue=True)["result"]["value"])
    if probed["manifest"] is None:
        problems.append(f"{where}: no manifest fetched")
    for entry in probed["links"] + probed["icons"]:
        name = entry.get("url", entry.get("href"))
        if entry.get("status") != 200:
            problems.append(f"{where}: {name}: status {entry.get('status')}")
            continue
        if entry.get("rel") == "manifest":
            continue
        if "error" in entry:
            problems.append(f"{where}: {name}: does not decode: {entry['error']}")
            continue
        sizes = declared_sizes(entry)
        # An .ico declares each of its frames; the browser decodes the one it picks.
        if sizes and (entry["width"], entry["height"]) not in sizes:
            problems.append(f"{where}: {name} decodes at {entry['width']}x{entry['height']}, "
                            f"declared {entry.get('sizes') or entry.get('media')}")
    errors = page.call("Page.getInstallabilityErrors")["installabilityErrors"]
    if errors:
        problems.append(f"{where}: Page.getInstallabilityErrors: " + ", ".join(
            e["errorId"] + ("(" + ", ".join(a["value"] for a in e["errorArguments"]) + ")"
                            if e.get("errorArguments") else "") for e in errors))
    return len(probed["links"]) + len(probed["icons"]), errors


def check(tool, readme, logo, problems):
    try:
        import websocket
    except ImportError:
        print("python3-websocket is missing")
        return readme_sets.SKIP
    if shutil.which("chromium") is None:
        print("chromium is missing")
        return readme_sets.SKIP
    with tempfile.TemporaryDirectory() as work:
        lines, env = readme_sets.make_sets(tool, readme, logo, work, "web")
        for line in lines:
            words = shlex.split(line)
            base = words[words.index("--base-path") + 1] if "--base-path" in words else "/"
            outdir = readme_sets.preset_outdir(line, work, env).rstrip("/")
            root = outdir[: len(outdir) - len(base.rstrip("/"))] if base != "/" else outdir
            with open(os.path.join(outdir, "head.html"), encoding="utf-8") as f:
                head = f.read()
            page_html = ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                         "<title>A page</title>\n" + head + "</head><body>A page</body></html>\n")
            pages = ["index.html", "docs/page.html"]
            os.makedirs(os.path.join(outdir, "docs"), exist_ok=True)
            for name in pages:
                with open(os.path.join(outdir, name), "w", encoding="utf-8") as f:
                    f.write(page_html)
            site = Site(root)
            profile = tempfile.mkdtemp(dir=work)
            browser = Chromium(profile)
            try:
                page = browser.page(websocket)
                for name in pages:
                    url = f"http://127.0.0.1:{site.port}{base}{name}"
                    count, errors = check_page(page, url, problems, f"{line}: {base}{name}")
                    print(f"{line}: {base}{name}: {count} links and manifest icons fetched, "
                          f"installability errors: {[e['errorId'] for e in errors]}")
            finally:
                browser.stop()
                site.stop()


if __name__ == "__main__":
    sys.exit(readme_sets.run_consumer_test(check, __doc__))
