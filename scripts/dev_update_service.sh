#!/usr/bin/env bash
# A local update service for development: nginx on 127.0.0.1:8788 serving an unsigned catalogue
# ("manifest.json") with small artefacts of every kind. 8788 is a self-hosted address, so the
# app accepts the unsigned catalogue and shows it as "Unverified source". Point the app at it
# with LARKSPURHOLD_UPDATES_URL=http://127.0.0.1:8788/ (or Settings › Updates).
#
# Usage: scripts/dev_update_service.sh start|stop [FOLDER]   (default folder build/dev-updates)
# LARKSPURHOLD_UPDATES_PORT chooses another port than 8788 (tests take a free one, so that they
# never meet a service a developer has running).
# The folder keeps nginx's config, logs and pid file; "files" in it is what is served, and a
# setup script may put more artefacts there and rewrite manifest.json.
set -euo pipefail
cd "$(dirname "$0")/.."
ACTION=${1:-}
DIR=$(realpath -m "${2:-build/dev-updates}")
PORT=${LARKSPURHOLD_UPDATES_PORT:-8788}

stop() {
  if [ -f "$DIR/nginx.pid" ]; then
    kill "$(cat "$DIR/nginx.pid")" 2>/dev/null || true
    rm -f "$DIR/nginx.pid"
  fi
}

start() {
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || {
    echo "dev_update_service: nginx is missing: install nginx-light (scripts/setup.sh does)" >&2
    exit 1
  }
  stop
  mkdir -p "$DIR/files"
  # The test build's field guide, when it is built, makes the book a real one.
  python3 - "$DIR/files" "build/tests/fixtures/zim/fieldguide.zim" <<'PY'
import hashlib, io, json, os, sys, tarfile
files = sys.argv[1]
zim = open(sys.argv[2], "rb").read() if os.path.isfile(sys.argv[2]) else b"ZIM stand-in\n" * 64

def write(name, data):
    with open(os.path.join(files, name), "wb") as f:
        f.write(data)
    return {"path": name, "sizeBytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}

def pack(name, entries):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for entry, text in entries.items():
            data = text.encode()
            info = tarfile.TarInfo(entry)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return write(name, buffer.getvalue())

catalogue = {"catalogueVersion": "dev-1", "entries": [
    {"artefactId": "zim-dev-guide", "title": "Development guide", "role": "procedural",
     "description": "A small stand-in reference book.", "language": "en"}]}
artefacts = [
    dict(id="catalogue", kind="catalogue", title="Reference catalogue", tier="free",
         **write("catalogue.json", json.dumps(catalogue).encode())),
    dict(id="zim-dev-guide", kind="zim", title="Development guide", tier="free",
         summary="A small reference book.", **write("dev-guide.zim", zim)),
    dict(id="model-dev", kind="model", title="Development model", tier="core",
         **write("dev-model.gguf", b"GGUF stand-in\n" * 256)),
    dict(id="map-dev", kind="map", title="Development map", tier="core",
         **write("dev-map.pmtiles", b"PMTiles stand-in\n" * 128)),
    dict(id="pages-dev", kind="page-pack", title="Development pages", tier="full",
         **pack("dev-pages.tar.gz", {"dev-page.html": "<html><title>Dev page</title>Hello</html>"})),
    dict(id="docs-dev", kind="document-pack", title="Development documents", tier="full",
         **pack("dev-docs.tar.gz", {"dev-notes.txt": "Notes for development.\n"})),
    dict(id="videos-dev", kind="video-pack", title="Development videos", tier="complete",
         **pack("dev-videos.tar.gz", {"dev-video.txt": "No video here.\n"})),
]
for artefact in artefacts:
    artefact.setdefault("minAppVersion", "0.1.0")
manifest = {"version": "dev", "publishedAt": "2026-01-01T00:00:00Z",
            "catalogueVersion": "dev-1", "artefacts": artefacts}
with open(os.path.join(files, "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=2)
PY
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user root;"
  cat > "$DIR/nginx.conf" <<CONF
$user
daemon on;
worker_processes 1;
pid $DIR/nginx.pid;
error_log $DIR/error.log warn;
events { worker_connections 256; }
http {
  types { }
  default_type application/octet-stream;
  client_body_temp_path $DIR/tmp-body;
  proxy_temp_path $DIR/tmp-proxy;
  fastcgi_temp_path $DIR/tmp-fastcgi;
  uwsgi_temp_path $DIR/tmp-uwsgi;
  scgi_temp_path $DIR/tmp-scgi;
  access_log $DIR/access.log;
  server {
    listen 127.0.0.1:$PORT;
    location / { root $DIR/files; }
  }
}
CONF
  /usr/sbin/nginx -p "$DIR" -c "$DIR/nginx.conf" -e "$DIR/error.log"
  echo "dev_update_service: serving http://127.0.0.1:$PORT/ from $DIR/files"
}

case "$ACTION" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: scripts/dev_update_service.sh start|stop [FOLDER]" >&2; exit 2 ;;
esac
