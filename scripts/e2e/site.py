#!/usr/bin/env python3
"""A tiny stand-in for the question-and-answer site, served on loopback for the end-to-end checks.

Every page under /z/ answers 200 with a title chosen by its path and is cacheable for an hour. The pages
visited next are queued with GET /__queue?p=<path>&p=<path>...: every page shown asks for the next queued path
(GET /__next) after a short delay and clicks a link to it, so one browser start visits the whole list with clean
addresses, also when a page comes from the browser's cache. GET /__left answers how many queued paths were not served yet. ?title=<text> on any page overrides
its title; ?frame=<path> shows the page at <path> in a frame of the page. The server also answers as a plain HTTP proxy (absolute request URIs), so Firefox can reach it under the
site's real host name. Each request is logged to stdout as "GET <host> <path>".

Usage: site.py PORT
"""
import html
import sys
import urllib.parse
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

QUEUE = []
DELAY = [1500]
LOCK = threading.Lock()

# Title of a page by the start of its path (after /z/), first match wins. Trailing blanks are meant: the move
# title ends in blanks that the tally trims.
TITLES = [
    ("answer", "回答成功 - 问题 {n}"),
    ("report", "检举 成功 {n}"),
    ("moveword", "转移分类说明 {n}"),  # does not end with the word: no move
    ("move", "问题 {n} 已经转移分类   "),
    ("UserSolvedQuestion,$", "删除已解决问题 {n}"),
    ("UserPendingQuestion,$", "删除待解决问题 {n}"),
    ("EditorPendingR", "编辑推荐 {n}"),
    ("EditorRecommend", "编辑加精 {n}"),
    ("other", "普通页面 {n}"),
]


def title_for(path):
    name = path[len("/z/"):] if path.startswith("/z/") else path
    for prefix, title in TITLES:
        if name.startswith(prefix):
            return title.format(n=name[len(prefix):] or "0")
    return "页面 " + name


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet the default log; requests are logged below
        pass

    def send_text(self, text):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        target = self.path
        host = self.headers.get("Host", "")
        if target.startswith("http://"):  # proxy form
            parts = urllib.parse.urlsplit(target)
            host = parts.netloc
            target = parts.path + ("?" + parts.query if parts.query else "")
        parts = urllib.parse.urlsplit(target)
        path = urllib.parse.unquote(parts.path)
        query = urllib.parse.parse_qs(parts.query)
        if path != "/__left":
            print("GET", host, target, flush=True)
        if path == "/favicon.ico":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/__queue":
            with LOCK:
                QUEUE[:] = query.get("p", [])
                DELAY[0] = int(query.get("delay", ["1500"])[0])
            self.send_text("queued %d\n" % len(QUEUE))
            return
        if path == "/__left":
            with LOCK:
                self.send_text("%d\n" % len(QUEUE))
            return
        if path == "/__next":
            with LOCK:
                nxt = QUEUE.pop(0) if QUEUE else ""
            self.send_text(urllib.parse.quote(nxt, safe="/,$?=&:"))
            return
        title = query["title"][0] if "title" in query else title_for(path)
        # The next page is asked for when the page has been shown a while, so that a page the browser takes from
        # its cache leads on as well; a link clicked is an ordinary navigation, as a user's click would be.
        # A page shown in a frame leaves the list to the page around it.
        refresh = ('<a id="n" href="#">next</a><script>if (window.top === window) setTimeout(function(){'
                   'fetch("/__next", {cache: "no-store"}).then(function(r){return r.text();}).then(function(p){'
                   'if (p) { var a = document.getElementById("n"); a.href = p; a.click(); }});}, %d);</script>'
                   % DELAY[0])
        frame = ('<iframe src="%s"></iframe>' % html.escape(query["frame"][0])) if "frame" in query else ""
        body = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
                "<body><p>%s</p><p>%s</p>%s%s</body></html>"
                % (html.escape(title), html.escape(title), html.escape(path), frame, refresh)).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "max-age=3600")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    port = int(sys.argv[1])
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print("serving on 127.0.0.1:%d" % port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
