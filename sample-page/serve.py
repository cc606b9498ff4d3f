#!/usr/bin/python3
"""The sample page's server for the run command: the page's own files and, when the demo queue
runs, its pictures, on 127.0.0.1 only.

  serve.py --port 3000 --page <folder of the page> [--pictures <capture folder of Demo_Label>]

GET / and /<name>.html|.js|.css: the page's files. GET /pictures/latest: the number of the demo
queue's last job; /pictures/<n>.png its picture, /pictures/<n>.txt why there is none. Anything
else is 404. Nothing is cached: pictures appear while the page is open.
"""
import argparse
import http.server
import pathlib
import re
import sys

PAGE_FILE = re.compile(r"/([a-z][a-z0-9-]*\.(html|js|css))")
PICTURE_FILE = re.compile(r"/pictures/(latest|[0-9]{1,9}\.(png|txt))")
TYPES = {
    "html": "text/html; charset=utf-8",
    "js": "text/javascript; charset=utf-8",
    "css": "text/css; charset=utf-8",
    "png": "image/png",
    "txt": "text/plain; charset=utf-8",
    "latest": "text/plain; charset=utf-8",
}


class Handler(http.server.BaseHTTPRequestHandler):
    page: pathlib.Path
    pictures: pathlib.Path | None

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/":
            path = "/index.html"
        found = None
        if match := PAGE_FILE.fullmatch(path):
            found = (self.page / match.group(1), match.group(2))
        elif self.pictures is not None and (match := PICTURE_FILE.fullmatch(path)):
            found = (self.pictures / match.group(1), match.group(2) or "latest")
        if found is None or not found[0].is_file():
            self.answer(404, "text/plain; charset=utf-8", b"not found\n")
            return
        try:
            body = found[0].read_bytes()
        except OSError:
            self.answer(404, "text/plain; charset=utf-8", b"not found\n")
            return
        self.answer(200, TYPES[found[1]], body)

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--page", type=pathlib.Path, required=True)
    parser.add_argument("--pictures", type=pathlib.Path)
    arguments = parser.parse_args()
    Handler.page = arguments.page.resolve()
    Handler.pictures = arguments.pictures.resolve() if arguments.pictures else None
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", arguments.port), Handler)
    except OSError as error:
        print(f"sample page: cannot listen on 127.0.0.1:{arguments.port}: {error}", file=sys.stderr)
        return 1
    print(f"sample page: serving on 127.0.0.1:{arguments.port}", file=sys.stderr, flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
