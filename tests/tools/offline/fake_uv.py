#!/usr/bin/python3
"""Stands in for the `uv` tool while the offline translator's runtime is prepared.

Copied into a test's home folder as ".local/bin/uv" (or onto PATH as "uv"). Beside
itself it reads "uv.json" ({"mode": ..., "standin": <folder holding the stand-in
ctranslate2 package>}) and appends each call's arguments as a JSON line to "uv.log".

  uv venv --python 3.12 DIR   makes DIR with Debian's python3 -m venv
                              --system-site-packages and puts the stand-in
                              ctranslate2 into its site packages
  uv pip install --python PY --only-binary :all: -r FILE
                              checks the interpreter and the four pins in FILE

Modes: "venv-fail", "venv-hang", "venv-crash", "pip-fail", "pip-hang", "pip-crash",
"pip-pins" (refuses any requirements), "no-translator" (the environment lacks the
ctranslate2 package), or "" for success.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PINS = b"ctranslate2==4.8.2\r\nsentencepiece==0.2.1\r\nnumpy==2.2.6\r\nPyYAML==6.0.4\r\n"


def misbehave(mode, step):
    if mode == step + "-fail":
        print("uv: " + step + " failed", file=sys.stderr)
        sys.exit(2)
    if mode == step + "-hang":
        while True:
            time.sleep(3600)
    if mode == step + "-crash":
        os.kill(os.getpid(), signal.SIGKILL)


def venv(args, config):
    if len(args) != 3 or args[0] != "--python" or args[1] != "3.12":
        sys.exit("uv venv: unexpected arguments " + repr(args))
    target = args[2]
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip", target], check=True)
    purelib = subprocess.run(
        [os.path.join(target, "bin", "python"), "-I", "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
        check=True, capture_output=True, text=True,
    ).stdout.strip()
    if config.get("mode") != "no-translator":
        shutil.copytree(os.path.join(config["standin"], "ctranslate2"), os.path.join(purelib, "ctranslate2"))


def pip(args, config):
    expected = ["install", "--python", None, "--only-binary", ":all:", "-r", None]
    if len(args) != len(expected) or any(e is not None and a != e for a, e in zip(args, expected)):
        sys.exit("uv pip: unexpected arguments " + repr(args))
    if not os.path.isfile(args[2]):
        sys.exit("uv pip: no interpreter at " + args[2])
    with open(args[6], "rb") as f:
        if f.read() != PINS or config.get("mode") == "pip-pins":
            sys.exit("uv pip: unexpected requirements")


def main():
    with open(os.path.join(HERE, "uv.json"), encoding="utf-8") as f:
        config = json.load(f)
    with open(os.path.join(HERE, "uv.log"), "a", encoding="utf-8") as f:
        f.write(json.dumps(sys.argv[1:]) + "\n")
    mode = config.get("mode", "")
    command, args = sys.argv[1], sys.argv[2:]
    if command == "venv":
        misbehave(mode, "venv")
        venv(args, config)
    elif command == "pip":
        misbehave(mode, "pip")
        pip(args, config)
    else:
        sys.exit("uv: unknown command " + command)


main()
