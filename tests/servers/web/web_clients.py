"""Requests to the web server through Python's http.client, one table of
cases; prints one line per failed case and "ALL OK" at the end when none
failed. Usage: web_clients.py PORT"""
import http.client
import sys

PORT = int(sys.argv[1])
failures = []


def request(method, url, body=None, headers=None, conn=None):
    own = conn is None
    if own:
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=20)
    conn.request(method, url, body=body, headers=headers or {})
    resp = conn.getresponse()
    data = resp.read()
    if own:
        conn.close()
    return resp, data


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}: got {got!r}, expected {expected!r}")


MULTIPART = (b"--XyZ\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nbob\r\n"
             b"--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.bin\"\r\n"
             b"Content-Type: application/octet-stream\r\n\r\nGIF\x00\x01rest\r\n"
             b"--XyZ\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nL\r\n--XyZ--\r\n")

CASES = [
    # name, method, url, body, headers, status, body expected
    ("query", "GET", "/echo.htmcc?a=1&b=x%20y&&c=3", None, {}, 200, b"GET|a=1|b=x y|c=|p=|k="),
    ("cookies", "GET", "/echo.htmcc", None, {"Cookie": "k=x=y; other=1"}, 200, b"GET|a=|b=|c=|p=|k=x=y"),
    ("form", "POST", "/echo.htmcc", b"p=posted+value&a=9",
     {"Content-Type": "application/x-www-form-urlencoded"}, 200, b"POST|a=|b=|c=|p=posted value|k="),
    ("multipart", "POST", "/upload.htmcc", MULTIPART, {"Content-Type": "multipart/form-data; boundary=XyZ"}, 200,
     b"bob|GIF|L"),
    ("missing", "GET", "/missing.html", None, {}, 404, b"<html><body><h1>Not found</h1></body></html>\n"),
    ("include-only", "GET", "/inc/menu.htmch", None, {}, 404, b"<html><body><h1>Not found</h1></body></html>\n"),
    ("too large", "GET", "/over.bin", None, {}, 500,
     b"<html><body><h1>Internal Server Error</h1></body></html>\n"),
    ("no page", "GET", "/none.htmcc", None, {}, 500,
     b"<html><body><h1>Internal Server Error</h1>WEB Script Error: parse return data null</body></html>\n"),
]

for name, method, url, body, headers, status, expected in CASES:
    try:
        resp, data = request(method, url, body, headers)
        check(name + " status", resp.status, status)
        check(name + " body", data, expected)
        check(name + " length", resp.getheader("Content-Length"), str(len(data)))
    except Exception as error:  # a client that cannot read the answer is a failure too
        failures.append(f"{name}: {error!r}")

try:
    resp, data = request("GET", "/max.bin")
    check("largest file", (resp.status, len(data)), (200, 11048575))
    check("header order", [name for name, _ in resp.getheaders()],
          ["Date", "Server", "Accept-Ranges", "Content-Length", "Connection", "Content-Type"])
    check("server line", resp.getheader("Server"), "Brevant Antispam WebServer 2.1.3")
    check("not cached", resp.getheader("Cache-Control"), None)
except Exception as error:
    failures.append(f"largest file: {error!r}")

try:
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=20)
    for i in range(3):
        resp, data = request("GET", f"/echo.htmcc?a={i}", headers={"Connection": "Keep-Alive"}, conn=conn)
        check(f"keep-alive {i}", (resp.status, data, resp.getheader("Connection")),
              (200, f"GET|a={i}|b=|c=|p=|k=".encode(), "Keep-Alive"))
    conn.close()
except Exception as error:
    failures.append(f"keep-alive: {error!r}")

try:
    resp, data = request("GET", "/redirect.htmcc", headers={"Connection": "Keep-Alive"})
    check("redirect", (resp.status, resp.getheader("Location"), resp.getheader("Connection"), data),
          (302, "/login.htmcc", "close", b""))
except Exception as error:
    failures.append(f"redirect: {error!r}")

for line in failures:
    print(line)
if not failures:
    print("ALL OK")
