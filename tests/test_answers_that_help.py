"""What a client reads when something goes wrong: what it was, where, what to do; in its language, without secrets."""

import contextlib
import json
import pathlib
import re
import socket

import pytest
import yaml

from sandboxed_host import LIFECYCLE, REPOSITORY, served, wait_until
from session import UUID, Session, replaced_helpers
from test_client_session import host_of

TABLE = yaml.safe_load(pathlib.Path(__file__).with_name("answers_that_help.yaml").read_text())
SPECIFICATION = {"base_image": {"version": "8.0.1-1"}, "components": {}}
GERMAN = pathlib.Path("/usr/lib/tessel/lifecycle/messages/de")


def messages_in(value):
    """All messages in an answer, in its order."""
    if isinstance(value, dict):
        if "default_message" in value:
            yield value
        for part in value.values():
            yield from messages_in(part)
    elif isinstance(value, list):
        for part in value:
            yield from messages_in(part)


class Client(Session):
    """Calls as a row of the table says."""

    def read(self, row):
        """The error's type and the text that a client reads."""
        with replaced_helpers(row["helper"]) if "helper" in row else contextlib.nullcontext():
            fields = self.filled(self.filled(row.get("with", {})))
            if isinstance(fields.get("document"), dict):
                fields["document"] = json.dumps(fields["document"])
            result = self._call(self._service, row["call"], fields, *row.get("as", "root/kestrel").split("/"))
        if re.fullmatch(UUID, str(result.get("output"))):
            result = wait_until(lambda: self._task(result["output"]))
        error = result.get("error") or {"": {}}
        (kind,) = error
        return kind.rpartition(".")[2], "\n".join(message["localized"] for message in messages_in(error))

    def _task(self, task):
        info = self._call("com.tessel.cis.tasks", "get", {"task": task})["output"]
        return info["status"] in ("SUCCEEDED", "FAILED") and info


def test_every_error_says_what_was_wrong_and_where(daemon, sample_depot, tmp_path):
    (tmp_path / "index.json").write_text("hello")
    with served(sample_depot) as url, socket.create_server(("127.0.0.1", 0)) as silent:
        found = {"depot": url, "junk": str(tmp_path), "host": host_of(daemon), "tls": url.replace("http:", "https:"),
                 "silent": f"http://127.0.0.1:{silent.getsockname()[1]}",
                 "exported": daemon.client().call("com.tessel.ryx.kestrel_daemon.configuration", "export")["document"]}
        client, wrong = Client(daemon, TABLE["given"], found), []
        for row in TABLE["steps"]:
            if "call" not in row:
                client.replay(row)
                continue
            kind, text = client.read(row)
            missing = [piece for piece in client.filled(client.filled(row["says"])) if piece not in text]
            if kind != row.get("error", "") or missing:
                wrong.append(f"{row['call']} {row.get('with', '')}: {kind}: {text!r} does not say {missing}")
    assert not wrong, "\n".join(wrong)


def test_the_table_leaves_out_no_operation_that_names_errors():
    service, asked = "", set()
    for row in TABLE["steps"]:
        service = row.get("service", service)
        if row.get("error"):
            asked.add(f"{service}.{row.get('call')}")
    methods = json.loads((REPOSITORY / "docs/openrpc.json").read_text())["methods"]
    assert not {method["name"] for method in methods if method.get("x-orbi-errors")} - asked


@pytest.fixture
def german():
    GERMAN.mkdir(parents=True)
    (GERMAN / "kestreld.zmsg").write_text(
        'com.tessel.ryx.task.notfound.error = "Es gibt keine Aufgabe {1}."\n'
        'com.tessel.ryx.task.description = "Aufgabe"\n'
        'com.tessel.pelorus.lifecycle.RyxImage.StatelessError = "Kein Abbild."\n')
    yield
    for path in (GERMAN / "kestreld.zmsg", GERMAN, GERMAN.parent):
        path.unlink() if path.is_file() else path.rmdir()


def test_answers_are_worded_in_the_clients_language(german, daemon, root):
    def ask(operation, language, **fields):
        body = {"jsonrpc": "2.0", "id": 1, "method": "invoke", "params": {
            "serviceId": "com.tessel.cis.tasks", "operationId": operation, "input": fields, "ctx": {"securityCtx": {
                "schemeId": "com.tessel.orbi.std.security.user_pass", "userName": "root", "password": "kestrel"}}}}
        answer = json.loads(root.post(body, {"Accept-Language": language})[1])["result"]
        return {message["id"].rpartition(".")[2]: message["localized"] for message in messages_in(answer)}

    english, words = "Task with given identifier 'x' is not found.", "Es gibt keine Aufgabe x."
    for language, told in {"de-CH": words, "fr, DE;q=0.2": words, "en, de": english, "fr": english, "*": english,
                           "de;q=0, *": english, "de;q=2": english}.items():
        assert ask("get", language, task="x") == {"error": told}, language
    task = root.call("com.tessel.ryx.software.installed_image", "extract_depot$task")
    root.wait_for_task(task)
    assert ask("list", "de") == {"description": "Aufgabe", "progress": "Lifecycle Orbi progress",
                                 "StatelessError": "Kein Abbild.", "Detail": "In detail: no image is installed"}
    mark = daemon.log.mark()
    root.post({}, {"Orbi-Ctx-Format-Locale": "de_CH"})
    root.post({"jsonrpc": "2.0", "method": "invoke", "params": {"serviceId": "a", "operationId": "b"}},
              {"Orbi-Ctx-Format-Locale": "fr_FR"})
    daemon.log.wait_for("Requested format locale not supported", mark)


def test_credentials_in_a_depots_location_reach_no_log_and_no_command(daemon, root):
    mark = daemon.log.mark()
    for location in ("http://me:s3cret@127.0.0.1:1/d", "http://me:s3cret/x@127.0.0.1/d"):
        tasks = [(f"com.tessel.ryx.kestrel_daemon.{service}", f"{operation}$task",
                  {"depots": [location], "components": {"a": "1"}} if service == "components" else
                  {"depots": [location], "software_spec": SPECIFICATION})
                 for service, operation in (("software", "scan"), ("software", "stage"), ("software", "apply"),
                                            ("solutions", "apply"), ("solutions", "stage"), ("components", "apply"))]
        for service, operation, fields in (
                *tasks, ("com.tessel.ryx.hosts.settings", "set$task", {"depots": [location], "image": SPECIFICATION}),
                ("com.tessel.ryx.host_settings.depots", "create", {"spec": {"name": "a", "url": location}})):
            with pytest.raises(Exception, match="invalid_argument.*@127.0.0.1.*user's name or password") as refused:
                root.call(service, operation, **fields)
            assert "s3cret" not in str(refused.value)
    assert not [line for line in daemon.log.lines[mark:] if "s3cret" in line]
    assert "s3cret" not in "".join(path.read_text() for path in LIFECYCLE.iterdir() if path.is_file())
