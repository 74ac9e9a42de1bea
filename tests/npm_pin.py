"""Pinned npm packages that tests fetch once into a cache (~/.cache/vellorin): npm pack of an
exact version, checked by the tarball's sha512 integrity before anything is taken out of it."""

import base64
import hashlib
import os
import subprocess
import sys

FETCH_TIMEOUT = 240  # seconds for the whole of npm pack


def default_cache():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "vellorin")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def integrity_of(path):
    with open(path, "rb") as f:
        return "sha512-" + base64.b64encode(hashlib.sha512(f.read()).digest()).decode()


def pack(what, package, version, integrity, work):
    """The path of package@version's tarball, packed into the folder work and checked against its
    pinned integrity; exits with a line that starts with what on any failure."""
    command = ["npm", "pack", f"{package}@{version}", "--pack-destination", work,
               "--fetch-timeout=60000", "--fetch-retries=1", "--loglevel=error"]
    try:
        result = subprocess.run(command, cwd=work, capture_output=True, text=True,
                                timeout=FETCH_TIMEOUT, stdin=subprocess.DEVNULL)
    except FileNotFoundError:
        sys.exit(f"{what}: npm is not installed (scripts/setup.sh installs it)")
    except subprocess.TimeoutExpired:
        sys.exit(f"{what}: npm pack {package}@{version} did not finish in {FETCH_TIMEOUT} s")
    if result.returncode != 0:
        sys.exit(f"{what}: npm pack {package}@{version} failed ({result.returncode}):\n" + result.stderr.strip())
    tarballs = [name for name in os.listdir(work) if name.endswith(".tgz")]
    if len(tarballs) != 1:
        sys.exit(f"{what}: npm pack left {tarballs}, not one tarball")
    tarball = os.path.join(work, tarballs[0])
    if integrity_of(tarball) != integrity:
        sys.exit(f"{what}: {tarballs[0]} has integrity {integrity_of(tarball)}, not the pinned {integrity}")
    return tarball
