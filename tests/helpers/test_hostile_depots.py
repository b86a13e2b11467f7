"""Depots that are broken or mean harm: each is refused with its identifier, and nothing is written outside."""

import hashlib
import io
import json
import lzma
import os
import pathlib
import random
import struct
import zipfile
import zlib

import pytest
from depot_maker import (DATE, base_image, package, reference, tar, write_depot, write_metadata, write_raw_metadata)
from misbehaving_server import Server, answer, drip_body, endless, hang, redirect
from tessel_lifecycle import install, pax
from tessel_lifecycle.depot import Depot
from tessel_lifecycle.descriptor import Descriptor
from tessel_lifecycle.errors import ImageError
from tessel_lifecycle.fetch import Patience
from tessel_lifecycle.image import Image
from tessel_lifecycle.metadata_cache import MetadataCache

ONCE = Patience(attempts=1, timeout=0.3, pause=0, limit=0.6, slowest=10 << 20)
BASE = {"version": "8.0-1", "release_date": DATE, "components": {}}
MEMBER = "base_images/b.json"


def read_error(location):
    with pytest.raises(ImageError) as error:
        Depot(str(location), ONCE).catalogue()
    return error.value.name


def twice():
    """A zip file with two members of one name."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(MEMBER, json.dumps(BASE))
        archive.writestr(MEMBER[::-1], json.dumps(BASE | {"vendor": "other"}))
    return buffer.getvalue().replace(MEMBER[::-1].encode(), MEMBER.encode())


def bomb():
    """A zip member of 1 GiB in one megabyte, whose directory tells a small size."""
    packer, packed = zlib.compressobj(9, zlib.DEFLATED, -15), io.BytesIO()
    for _ in range(64):
        packed.write(packer.compress(bytes(1 << 24)))
    packed.write(packer.flush())
    data, name = packed.getvalue(), MEMBER.encode()
    common = struct.pack("<5H3L2H", 20, 0, 8, 0, 33, 0, len(data), 100, len(name), 0)
    local = b"PK\3\4" + common + name + data
    entry = b"PK\1\2" + struct.pack("<H", 20) + common + struct.pack("<3H2L", 0, 0, 0, 0, 0) + name
    return local + entry + struct.pack("<4s4H2LH", b"PK\5\6", 0, 0, 1, 1, len(entry), len(local), 0)


BAD_METADATA = {
    "not JSON": {MEMBER: b"{"},
    "not UTF-8": {MEMBER: b'{"version": "\xff"}'},
    "a member twice": {MEMBER: b'{"version": "8.0-1", "version": "8.0-2"}'},
    "half a surrogate": {MEMBER: json.dumps(BASE | {"vendor": "\ud800"})[:-1].encode() + b"}"},
    "not a number": {MEMBER: b'{"version": NaN}'},
    "deep nesting": {MEMBER: b"[" * 100000 + b"]" * 100000},
    "deep nesting where nobody looks": {
        MEMBER: json.dumps(BASE)[:-1].encode() + b',"x":' + b"[" * 500 + b"]" * 500 + b"}"},
    "version of a wrong type": {MEMBER: BASE | {"version": 8}},
    "component's name climbs": {MEMBER: BASE | {"components": {"../core": "1"}}},
    "version without end": {MEMBER: BASE | {"version": "1" + ".123456789" * 12}},
    "date that is none": {MEMBER: BASE | {"release_date": "2026-13-02T00:00:00.000Z"}},
    "member climbs out": {"../" + MEMBER: BASE},
    "member is absolute": {"/" + MEMBER: BASE},
    "member of another kind": {"base_images/run.sh": b"#!/bin/sh"},
    "package of another version": {"paxs/p.json": {"version": "2", "size": 1, "sha256": "0" * 64, "descriptor": {
        "name": "p", "version": "1", "acceptance_level": "PARTNER", "files": [],
        "payload": {"name": "p", "size": 1, "sha256": "0" * 64}}}},
    "too much in all": {f"base_images/{n}.json": BASE | {"pad": "x" * (15 << 20)} for n in range(18)},
    "too many values in one document": {MEMBER: BASE | {"pad": [0] * (1 << 21)}},
    "one document too large": {MEMBER: BASE | {"pad": "x" * (17 << 20)}},
}


@pytest.mark.parametrize("case", BAD_METADATA)
def test_bad_metadata_is_a_format_error(case, tmp_path):
    write_metadata(tmp_path / "depot", BAD_METADATA[case])
    assert read_error(tmp_path / "depot") == "MetadataFormatError"


def good_zip():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(MEMBER, json.dumps(BASE))
    return buffer.getvalue()


RAW = {
    "bomb": (bomb(), {}, "MetadataFormatError"),
    "one name twice": (twice(), {}, "MetadataFormatError"),
    "cut off": (good_zip()[:-30], {}, "MetadataFormatError"),
    "directory of 4 GiB": (good_zip()[:-10] + b"\xff\xff\xff\xff" + good_zip()[-6:], {}, "MetadataFormatError"),
    "wrong digest": (good_zip(), {"sha256": "0" * 64}, "MetadataDownloadError"),
    "shorter than said": (good_zip(), {"size": 9999}, "MetadataDownloadError"),
    "longer than said": (good_zip(), {"size": 9}, "MetadataDownloadError"),
    "huge": (good_zip(), {"size": 1 << 40}, "MetadataFormatError"),
    "negative": (good_zip(), {"size": -1}, "MetadataFormatError"),
    "climbing": (good_zip(), {"file": "../depot/metadata.zip"}, "MetadataFormatError"),
    "absolute": (good_zip(), {"file": "/etc/passwd"}, "MetadataFormatError"),
}


@pytest.mark.parametrize("case", RAW)
def test_bad_metadata_files(case, tmp_path):
    data, index, name = RAW[case]
    write_raw_metadata(tmp_path / "depot", data, index)
    assert read_error(tmp_path / "depot") == name


@pytest.mark.parametrize("index, name", [
    ("missing", "DepotConnectError"), ("pipe", "DepotConnectError"), ("huge", "DepotConnectError"),
    ("", "MetadataFormatError"), ("[]", "MetadataFormatError"), ('{"format": 1}', "MetadataFormatError"),
    ('{"format": 2, "metadata": []}', "MetadataFormatError"), ('{"format": 1, "metadata": {}}', "MetadataFormatError")])
def test_bad_indexes(index, name, tmp_path):
    if index == "pipe":
        os.mkfifo(tmp_path / "index.json")
    elif index != "missing":
        (tmp_path / "index.json").write_text(" " * (2 << 20) if index == "huge" else index)
    assert read_error(tmp_path) == name


@pytest.mark.parametrize("location", [
    "relative/depot", "", "ftp://host/depot", "file://other/depot", "http://", "http://user:word@host/depot",
    "http://host/depot?x=1", "http://host:99999/", "http://[::1/", "//host/depot", "http://hö/", "/tmp/\n",
    "file:///a%00b"])
def test_places_that_can_be_no_depot(location):
    assert read_error(location) == "DepotConnectError"


UNREACHED = ("DepotConnectError", []), ("MetadataDownloadError", ["URL/metadata.zip"]), (
    "PaxDownloadError", ["URL/paxs/p-1-1.pax"])
WRONG = *UNREACHED[:2], ("PaxSigDigestError", ["p(1-1)"])
BAD_SERVERS = {
    "404": (answer(404), UNREACHED), "hangs": (hang, UNREACHED), "half": (answer(200, b"{", length=500), UNREACHED),
    "redirected to a file": (redirect("file:///etc/passwd"), UNREACHED), "gigabytes": (endless, WRONG),
    "redirected in a circle": (redirect("SELF/"), UNREACHED), "drips": (drip_body, UNREACHED),
    "other content": (answer(200, b"?" * 9999), (("MetadataFormatError", ["URL/index.json"]), *WRONG[1:])),
}


@pytest.mark.parametrize("place", range(3), ids=["index", "metadata", "package"])
@pytest.mark.parametrize("case", BAD_SERVERS)
def test_what_a_bad_server_is_told_as(case, place, tmp_path):
    script, told = BAD_SERVERS[case]
    files = [tmp_path / "depot" / name for name in ("index.json", "metadata.zip", "paxs/p-1-1.pax")]
    write_depot(tmp_path / "depot", base_image(paxs=[reference("p")]), package("p", {"etc/x": "x"}))
    with Server(*[answer(200, file.read_bytes()) for file in files[:place]], script) as server:
        with pytest.raises(ImageError) as error:
            cache = MetadataCache(str(tmp_path / "image" / "metadata"))
            (offered,) = Depot(server.url, ONCE, cache).catalogue().paxs.values()
            install.stage(Image(str(tmp_path / "image")), [offered])
        name, arguments = told[place]
        assert (error.value.name, error.value.arguments) == (name, [a.replace("URL", server.url) for a in arguments])
    assert sum(path.stat().st_size for path in (tmp_path / "image").rglob("*.part")) < 9999


def descriptor(files, payload=b"", **more):
    return Descriptor({"name": "p", "version": "1", "acceptance_level": "PARTNER", "files": files, **more,
                       "payload": {"name": "payload.tar.xz", "size": len(payload),
                                   "sha256": hashlib.sha256(payload).hexdigest()}})


def entry(path, content=b"x", **more):
    return {"path": path, "type": "file", "size": len(content), "sha256": hashlib.sha256(content).hexdigest(), **more}


LINK = {"path": "etc/l", "type": "link"}


@pytest.mark.parametrize("files", [
    [entry("/etc/passwd")], [entry("../x")], [entry("a/../../x")], [entry("a//b")], [entry("./a")], [entry("")],
    [entry("a\0b")], [entry("a" * 300)], [entry("a"), entry("a")], [entry("a"), entry("a/b")],
    [LINK | {"target": "/etc/passwd"}], [LINK | {"target": "../../x"}], [LINK | {"target": "a/../../../x"}],
    [LINK | {"target": "."}], [LINK | {"target": ""}], [LINK | {"target": "x"}, entry("etc/l/x")],
    [{"path": "d", "type": "device"}], [entry("a", mode=0o200000)], [entry("a", size=3 << 30)], [entry("a", size=-1)],
    [{"path": "a", "type": "file"}], [entry("a", sha256="0" * 63)]])
def test_descriptors_that_lead_out_are_refused(files):
    with pytest.raises(ValueError):
        descriptor(files)


NULLS = lzma.compress(bytes(64 << 20))

BAD_PAYLOADS = {
    "absolute": ([entry("a")], tar(("/etc/a", b"x", {}))),
    "climbs": ([entry("a")], tar(("a", b"x", {}), ("../b", b"x", {}))),
    "not listed": ([entry("a")], tar(("a", b"x", {}), ("b", b"x", {}))),
    "not all": ([entry("a"), entry("b")], tar(("a", b"x", {}))),
    "twice": ([entry("a")], tar(("a", b"x", {}), ("a", b"x", {}))),
    "other content": ([entry("a")], tar(("a", b"y", {}))),
    "link instead": ([entry("a")], tar(("a", None, {"type": b"2", "linkname": "/etc/passwd"}))),
    "hard link": ([entry("a")], tar(("a", None, {"type": b"1", "linkname": "/etc/passwd"}))),
    "device": ([entry("a")], tar(("a", None, {"type": b"3", "devmajor": 1, "devminor": 3}))),
    "pipe": ([entry("a")], tar(("a", None, {"type": b"6"}))),
    "other link": ([LINK | {"target": "x"}], tar(("etc/l", None, {"type": b"2", "linkname": "../../x"}))),
    "bomb": ([entry("a")], lzma.compress(lzma.decompress(tar(("a", b"x", {}))) + bytes(64 << 20))),
    "bomb behind the end": ([entry("a")], tar(("a", b"x", {})) + NULLS),
    "cut off": ([entry("a")], tar(("a", b"x", {}))[:-20]),
    "huge header": ([entry("a")], tar(("a", b"x", {"pax_headers": {"comment": "x" * (1 << 20)}}))),
    "not xz": ([entry("a")], b"a" * 100),
}


@pytest.mark.parametrize("case", BAD_PAYLOADS)
def test_bad_payloads_write_nothing_outside(case, tmp_path):
    files, payload = BAD_PAYLOADS[case]
    wanted = descriptor(files, payload)
    root = tmp_path / "bank" / "root"
    root.mkdir(parents=True)
    with zipfile.ZipFile(tmp_path / "p.pax", "w") as archive:
        archive.writestr("descriptor.json", json.dumps(wanted.document))
        archive.writestr("payload.tar.xz", payload)
    pax.verify(str(tmp_path / "p.pax"), wanted)
    with pytest.raises(ImageError) as error:
        pax.unpack(str(tmp_path / "p.pax"), wanted, str(root), 0)
    assert error.value.name == "PaxFormatError"
    written = {path.name for path in tmp_path.rglob("*") if path.is_file() or path.is_symlink()}
    assert written <= {"p.pax", "a"} and sum(p.stat().st_size for p in root.rglob("*") if p.is_file()) < 100000


@pytest.mark.parametrize("member", ["descriptor.json", "other"])
def test_packages_that_are_not_the_described_ones(member, tmp_path):
    payload = tar(("a", b"x", {}))
    wanted = descriptor([entry("a")], payload)
    with zipfile.ZipFile(tmp_path / "p.pax", "w") as archive:
        archive.writestr("payload.tar.xz", payload)
        archive.writestr(member, "{}")
    with pytest.raises(ImageError) as error:
        pax.verify(str(tmp_path / "p.pax"), wanted)
    assert error.value.name == "PaxFormatError"


def test_damage_anywhere_in_the_metadata_is_an_image_error(sample_depot, tmp_path):
    """Behind a digest that is right: what comes is a catalogue or an ImageError, nothing else."""
    (original,) = pathlib.Path(sample_depot).glob("*.zip")
    chance, refused = random.Random(4), 0
    for _ in range(200):
        damaged = bytearray(original.read_bytes())
        damaged[chance.randrange(len(damaged))] ^= 1 << chance.randrange(8)
        write_raw_metadata(tmp_path, damaged)
        try:
            Depot(str(tmp_path), ONCE).catalogue()
        except ImageError:
            refused += 1
    assert refused > 100
