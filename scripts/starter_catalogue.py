#!/usr/bin/env python3
"""Writes the starter catalogue for a local update service: real artefacts that the build
makes, each in its content tier, an unsigned manifest ("manifest.json") and the reference
catalogue with titles ("catalogue.json").

Usage: scripts/starter_catalogue.py FILES_FOLDER [BUILD_FOLDER]   (build folder: ./build)

  free      the field guide (a ZIM), a document pack, the world overview map, the catalogue
  core      the encyclopedia (a ZIM), the tiny demo model (random weights), a region map
  full      one small page pack
  complete  one small page pack

The ZIMs, maps and model come from the test fixtures of BUILD_FOLDER (targets lh_test_zims,
lh_test_maps, llama_fixtures); the document pack holds the demo's emergency documents, which
BUILD_FOLDER/starter-documents receives (target lh_starter_documents): a water treatment manual
(PDF), a radio handbook (EPUB) and first-aid notes (text). A missing one is an error, since the
starter library would be silently incomplete.
"""
import hashlib
import io
import json
import os
import sys
import tarfile


def fail(message):
    print("starter_catalogue: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) < 2:
        fail("usage: starter_catalogue.py FILES_FOLDER [BUILD_FOLDER]")
    files = sys.argv[1]
    build = sys.argv[2] if len(sys.argv) > 2 else "build"
    fixtures = os.path.join(build, "tests", "fixtures")
    os.makedirs(files, exist_ok=True)

    def source(*parts):
        path = os.path.join(fixtures, *parts)
        if not os.path.isfile(path):
            fail(path + " is not built: build the targets lh_test_zims, lh_test_maps and "
                 "llama_fixtures first")
        return path

    def publish(name, data):
        with open(os.path.join(files, name), "wb") as out:
            out.write(data)
        return {"path": name, "sizeBytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}

    def copy(name, path):
        with open(path, "rb") as f:
            return publish(name, f.read())

    def pack(name, entries):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w") as tar:
            for entry, data in entries:
                info = tarfile.TarInfo(entry)
                info.size = len(data)
                info.mtime = 0
                tar.addfile(info, io.BytesIO(data))
        return publish(name, buffer.getvalue())

    # The demo's emergency documents: what a newcomer searches for ("boil water") is in them,
    # and each is about the subject it is filed under.
    starter_documents = ("water-treatment-manual.pdf", "radio-handbook.epub",
                         "first_aid_notes.txt")

    def documents():
        entries = []
        for name in starter_documents:
            path = os.path.join(build, "starter-documents", name)
            if not os.path.isfile(path):
                fail(path + " is not built: build the target lh_starter_documents first")
            with open(path, "rb") as f:
                entries.append((name, f.read()))
        return entries

    page = (b"<html><head><title>%s</title></head><body><h1>%s</h1><p>%s</p></body></html>")
    titles = {
        "zim-fieldguide": "Field Guide",
        "docs-starter": "Starter documents",
        "map-world": "World overview map",
        "zim-encyclopedia": "Encyclopedia (sample)",
        "model-tiny-demo": "Tiny demo model (random weights, not a real assistant)",
        "map-region": "Denver region map",
        "pages-full-sample": "Sample saved pages (full tier)",
        "pages-complete-sample": "Sample saved pages (complete tier)",
    }
    artefacts = [
        dict(id="catalogue", kind="catalogue", tier="free", title="Reference catalogue"),
        dict(id="zim-fieldguide", kind="zim", tier="free",
             **copy("fieldguide.zim", source("zim", "fieldguide.zim"))),
        dict(id="docs-starter", kind="document-pack", tier="free",
             **pack("starter-documents.tar", documents())),
        dict(id="map-world", kind="map", tier="free",
             **copy("world.pmtiles", source("maps", "world.pmtiles"))),
        dict(id="zim-encyclopedia", kind="zim", tier="core",
             **copy("encyclopedia.zim", source("zim", "encyclopedia.zim"))),
        dict(id="model-tiny-demo", kind="model", tier="core",
             **copy("tiny-demo.gguf", source("llama", "tiny-chat.gguf"))),
        dict(id="map-region", kind="map", tier="core",
             **copy("denver.pmtiles", source("maps", "region.pmtiles"))),
        dict(id="pages-full-sample", kind="page-pack", tier="full",
             **pack("full-pages.tar", [("boiling-water.html", page % (
                 b"Boiling water", b"Boiling water", b"Bring water to a rolling boil for one minute."))])),
        dict(id="pages-complete-sample", kind="page-pack", tier="complete",
             **pack("complete-pages.tar", [("cold-weather.html", page % (
                 b"Cold weather", b"Cold weather", b"Dress in layers and stay dry."))])),
    ]
    for artefact in artefacts:
        if artefact["id"] in titles:
            artefact["title"] = titles[artefact["id"]]
    catalogue = {"catalogueVersion": "starter-1", "entries": [
        {"artefactId": a["id"], "title": a["title"]} for a in artefacts if a["id"] != "catalogue"]}
    artefacts[0].update(publish("catalogue.json", json.dumps(catalogue, indent=2).encode()))
    for artefact in artefacts:
        artefact["minAppVersion"] = "0.1.0"
    manifest = {"version": "starter-1", "publishedAt": "2026-01-01T00:00:00Z",
                "catalogueVersion": "starter-1", "artefacts": artefacts}
    with open(os.path.join(files, "manifest.json"), "w") as out:
        json.dump(manifest, out, indent=2)


if __name__ == "__main__":
    main()
