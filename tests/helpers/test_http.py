"""Downloads from real servers that behave, and from ones that do not."""

import contextlib
import hashlib
import os
import pathlib
import socket
import subprocess
import sys

import pytest
from misbehaving_server import FolderServer, Server, answer, drip, drip_body, endless, hang, redirect, rest_of
from sandboxed_host import REPOSITORY, wait_until
from tessel_lifecycle import paths, proxies
from tessel_lifecycle.depot_notes import why_not_read
from tessel_lifecycle.fetch import ContentError, FetchError, Patience
from tessel_lifecycle.location import open_source
from tessel_lifecycle.transfers import run

CONTENT = bytes(range(256)) * 2000
DIGEST = hashlib.sha256(CONTENT).hexdigest()
PATIENCE = Patience(attempts=3, timeout=0.3, pause=0, limit=0.6, slowest=10 << 20)

FULL = answer(200, CONTENT)
HALF = answer(200, CONTENT[:300000], length=len(CONTENT))


def rest(first, total=len(CONTENT)):
    return answer(206, CONTENT[first:], f"Content-Range: bytes {first}-{len(CONTENT) - 1}/{total}")


GOOD = {
    "at once": [FULL],
    "continued after half": [HALF, rest(300000)],
    "begun anew by a server without ranges": [HALF, FULL],
    "begun anew after a refused range": [HALF, answer(416), FULL],
    "other range than asked": [HALF, rest(10), FULL],
    "other file than before": [HALF, rest(300000, total=1 << 20), FULL],
    "changed while it came": [answer(200, CONTENT[300000::-1], length=len(CONTENT)), rest(300001), FULL],
    "after an error of the server": [answer(503), FULL],
    "after a closed connection": [lambda *_: None, FULL],
    "after nonsense": [lambda _, c: c.sendall(b"\0" * 100 + b"\r\n\r\n"), FULL],
    "after hanging": [hang, FULL],
    "after wrong content": [answer(200, CONTENT[::-1]), FULL],
    "after too much": [answer(200, CONTENT + b"x"), FULL],
    "redirected": [redirect("SELF/other/place?token=a%20b"), FULL],
    "after lengths that contradict": [answer(200, CONTENT, "Content-Length: 5"), FULL],
    "after a length that is none": [answer(200, CONTENT, length="-5"), FULL],
}


@pytest.mark.parametrize("case", GOOD)
def test_download_ends_well(case, tmp_path):
    heard = []
    with Server(*GOOD[case]) as server:
        open_source(server.url, PATIENCE).download("f", str(tmp_path / "f"), len(CONTENT), DIGEST, heard.append)
        requests = server.requests
    assert (tmp_path / "f").read_bytes() == CONTENT and sum(heard) == len(CONTENT)
    assert len(requests) == len(GOOD[case])
    if "half" in case:
        assert "Range: bytes=300000-" in requests[1]
    if case == "redirected":
        assert requests[1].startswith("GET /other/place?token=a%20b ")


@pytest.mark.parametrize("left, requests", [
    (CONTENT[:300000], ["Range: bytes=300000-"]), (CONTENT, []), (b"?" * 300000, ["Range: bytes=300000-", ""]),
    (CONTENT[::-1], [""]), (CONTENT + b"?", [""])], ids=["begun", "whole", "garbage", "full of garbage", "too long"])
@pytest.mark.parametrize("local", [False, True])
def test_a_part_file_of_an_earlier_run(left, requests, local, tmp_path):
    """A server is asked for what is missing; what was left in vain does not count as a try, of which there is one."""
    (tmp_path / "got.part").write_bytes(left)
    (tmp_path / "f").write_bytes(CONTENT)
    heard, once = [], Patience(attempts=1, timeout=2, pause=0, limit=2)
    with Server(*[rest(300000) if request else FULL for request in requests] or [hang]) as server:
        source = open_source(str(tmp_path) if local else server.url, once)
        source.download("f", str(tmp_path / "got"), len(CONTENT), DIGEST, heard.append)
        asked = server.requests
    assert (tmp_path / "got").read_bytes() == CONTENT and sum(heard) == len(CONTENT)
    assert local or ["".join(line for line in r.split("\r\n") if line.startswith("Range")) for r in asked] == requests
    assert sorted(os.listdir(tmp_path)) == ["f", "got"]


def test_what_gets_on_is_not_given_up(tmp_path):
    """However often the connection breaks; two tries without progress would be the end."""
    patience = Patience(attempts=2, timeout=2, pause=0, limit=2, slowest=1 << 10)
    with Server(rest_of(CONTENT, 50000)) as server:
        brought = open_source(server.url, patience).download("f", str(tmp_path / "f"), len(CONTENT), DIGEST)
        assert brought == len(CONTENT) and len(server.requests) == 11


@pytest.fixture
def far_address():
    subprocess.run(["ip", "address", "replace", "198.51.100.1/24", "dev", "lo"], check=True)
    return "198.51.100.1"


@pytest.mark.parametrize("target, followed", [("127.0.0.1", False), ("[::ffff:127.0.0.1]", False),
                                              ("198.51.100.1", True)])
def test_no_server_elsewhere_leads_to_this_host(target, followed, far_address, tmp_path):
    with Server(FULL, address="127.0.0.1" if "127" in target else target) as near:
        port = near.url.rpartition(":")[2]
        with Server(redirect(f"http://{target}:{port}/f"), address=far_address) as far:
            source = open_source(far.url, PATIENCE)
            with contextlib.nullcontext() if followed else pytest.raises(FetchError, match="redirected to this host"):
                source.download("f", str(tmp_path / "f"), len(CONTENT), DIGEST)
        assert any(near.requests) == followed  # not a byte is sent


def test_no_server_elsewhere_leads_to_a_connection_that_is_kept_to_this_host(far_address, tmp_path):
    (tmp_path / "f").write_bytes(CONTENT)
    with FolderServer(tmp_path) as near, Server(redirect(near.url + "/f"), address=far_address) as far:
        assert open_source(near.url, PATIENCE).read("f", 1 << 20) == CONTENT
        with pytest.raises(FetchError, match="redirected to this host"):
            open_source(far.url, PATIENCE).read("f", 1 << 20)
        assert (near.requests, near.connections) == (1, 1)


@pytest.fixture
def preferences(tmp_path, monkeypatch):
    """Writes the host's preferences."""
    monkeypatch.setattr(paths, "PREFERENCES", str(tmp_path / "preferences"))

    def write(content):
        (tmp_path / "preferences").write_text(content)
        proxies._preferences.cache_clear()
    yield write
    proxies._preferences.cache_clear()


@pytest.mark.parametrize("content, here, by_proxy", [
    ("http_proxy = PROXY", False, True),
    ("http_proxy = PROXY\nno_proxy = 51.100.1, 198.51.101.0/24", False, True),
    ("http_proxy = PROXY\nno_proxy = a.example 198.51.100.0/24", False, False),
    ("http_proxy = PROXY\nno_proxy = *", False, False),
    ("http_proxy = PROXY", True, False), ("https_proxy = PROXY", False, False), ("", False, False)])
def test_proxies_come_from_the_preferences_alone(content, here, by_proxy, far_address, preferences, monkeypatch):
    with Server(FULL) as proxy, Server(FULL, address="127.0.0.1" if here else far_address) as direct:
        monkeypatch.setenv("http_proxy", proxy.url)
        preferences(content.replace("PROXY", proxy.url.replace("//", "//user:s3cret@")))
        assert open_source(direct.url, PATIENCE).read("f", 1 << 20) == CONTENT
        assert (len(proxy.requests), len(direct.requests)) == ((1, 0) if by_proxy else (0, 1))
        assert not by_proxy or proxy.requests[0].startswith(f"GET {direct.url}/f HTTP/1.1\r\n")
        assert ("\r\nProxy-Authorization: Basic " in "".join(proxy.requests)) == by_proxy


@pytest.mark.parametrize("proxy, told", [
    ("http://user:s3cret@127.0.0.1:1", "the proxy 127.0.0.1:1: Connection refused"),
    ("http://user:s3cret@none.invalid:1", "the proxy none.invalid:1: Name or service not known"),
    ("user:s3cret@127.0.0.1", "the preference http_proxy is no proxy's URL"),
    ("PROXY", "redirected to this host")])
def test_what_goes_wrong_at_a_proxy(proxy, told, preferences):
    with Server(FULL) as near, Server(redirect(f"{near.url}/f")) as server:
        preferences("http_proxy = " + proxy.replace("PROXY", server.url.replace("//", "//user:s3cret@")))
        with pytest.raises(FetchError, match=told) as error:
            open_source("http://depot.invalid", PATIENCE).read("f", 1 << 20)
        assert not near.requests
    assert "s3cret" not in f"{error.value} {[note.text for note in why_not_read(error.value)]}"


@pytest.fixture
def tls_server(tmp_path):
    """nginx with TLS and HTTP/2 on this folder: its URL and its log's path. Its certificate is not trusted yet."""
    with socket.create_server(("127.0.0.1", 0)) as probe:
        port = probe.getsockname()[1]
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=depot",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", tmp_path / "key", "-out", tmp_path / "cert"],
                   check=True, capture_output=True)
    folders = " ".join(f"{kind}_temp_path {tmp_path};" for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    (tmp_path / "conf").write_text(f"""
        daemon off; pid {tmp_path}/pid; error_log stderr; user root; events {{}}
        http {{ log_format how '$server_protocol $connection'; access_log {tmp_path}/log how; {folders}
          server {{ listen 127.0.0.1:{port} ssl http2; root {tmp_path}; ssl_certificate {tmp_path}/cert;
            ssl_certificate_key {tmp_path}/key; location /moved {{ return 302 http://127.0.0.1:{port}/f; }} }} }}""")
    nginx = subprocess.Popen(["nginx", "-e", "stderr", "-c", tmp_path / "conf"])
    try:
        wait_until(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
        yield f"https://127.0.0.1:{port}", tmp_path / "log"
    finally:
        nginx.terminate()
        nginx.wait()


def test_servers_with_tls_share_one_connection_by_http_2(tls_server, throw_away_host, tmp_path):
    url, log = tls_server
    (tmp_path / "f").write_bytes(CONTENT)
    source = open_source(url, Patience(attempts=1, timeout=10, pause=0, limit=10))
    with pytest.raises(FetchError) as error:
        source.read("f", 1 << 20)
    assert [note.identifier.rpartition(".")[2] for note in why_not_read(error.value)] == ["DepotTlsFailed"]
    authorities = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
    before = authorities.read_bytes()
    try:
        authorities.write_bytes(before + (tmp_path / "cert").read_bytes())
        run(source.bringing("f", str(tmp_path / f"got{n}"), len(CONTENT), DIGEST) for n in range(12))
        assert all((tmp_path / f"got{n}").read_bytes() == CONTENT for n in range(12))
        with pytest.raises(FetchError, match="no depot's URL"):
            source.read("moved", 1 << 20)  # to a place without TLS
    finally:
        authorities.write_bytes(before)
    told = log.read_text().splitlines()
    assert len(told) == 13 and len(set(told)) == 1 and told[0].startswith("HTTP/2.0 ")


BAD = {
    "not found": (answer(404), 1), "forbidden": (answer(403), 1), "always an error": (answer(500), 3),
    "hangs": (hang, 3), "drips its head": (drip, 3), "drips its body": (drip_body, 3), "always half": (HALF, 3),
    "always wrong": (answer(200, CONTENT[::-1]), 3), "endless": (endless, 3),
    "redirects in a circle": (redirect("SELF/f"), 6), "redirects to a file": (redirect("file:///etc/passwd"), 1),
    "redirects nowhere": (redirect(""), 6), "redirects to no URL": (redirect("http://[::1"), 1),
    "endless head": (answer(200, CONTENT, "X: " + "y" * 70000), 3), "empty": (answer(204), 1),
    "a little at a time": (rest_of(CONTENT, 1000), 3), "only a part, unasked": (rest(0), 1),
    "redirects to a word and a password": (redirect("http://a:b@127.0.0.1/"), 1),
}


@pytest.mark.parametrize("case", BAD)
def test_download_is_given_up(case, tmp_path):
    script, requests = BAD[case]
    with Server(script) as server:
        with pytest.raises(FetchError):
            open_source(server.url, PATIENCE).download("f", str(tmp_path / "f"), len(CONTENT), DIGEST)
        assert len(server.requests) == requests
    assert not (tmp_path / "f").exists()
    part = tmp_path / "f.part"
    assert not part.exists() or part.stat().st_size <= len(CONTENT) + 1


ENDED_AGAIN_AND_AGAIN = """
import signal, sys
sys.path.insert(0, sys.argv[1])
from tessel_lifecycle import files
from tessel_lifecycle.fetch import TASK
from tessel_lifecycle.location import open_source
class Ended(BaseException): pass
def end(*_): raise Ended
signal.signal(signal.SIGALRM, end)
for number in range(20):
    signal.setitimer(signal.ITIMER_REAL, 0.02 + number / 2000)
    try:
        open_source(sys.argv[2], TASK).download("f", sys.argv[3], 64 << 20, "0" * 64)
    except Ended:
        files.remove(sys.argv[3] + ".part")
"""


def test_a_signal_ends_a_transfer_wherever_it_strikes(tmp_path):
    """Most of the time inside of libcurl, where the exception of the signal's handler would be lost."""
    with Server(endless) as server:
        words = [REPOSITORY / "helpers", server.url, tmp_path / "f"]
        subprocess.run([sys.executable, "-c", ENDED_AGAIN_AND_AGAIN, *words], check=True, timeout=60)


@pytest.mark.parametrize("tag, second", [(None, ""), ('W/"1"', ""), ('"1"', "If-Range: \"1\"")])
def test_an_index_is_whole_or_asked_for_again(tag, second):
    """It has no digest: only its announced length tells that a part of it is missing, and only a strong validator that
    what comes then is of the same file."""
    headers = [f"ETag: {tag}"] if tag else []
    after = rest(300000) if second else FULL
    with Server(answer(200, CONTENT[:300000], *headers, length=len(CONTENT)), after) as server:
        assert open_source(server.url, PATIENCE).read("index.json", 1 << 20) == CONTENT
        assert ("Range: bytes=300000-" in server.requests[1]) == bool(second) and second in server.requests[1]
    with Server(endless) as server:
        with pytest.raises(ContentError):
            open_source(server.url, PATIENCE).read("index.json", 1 << 20)
