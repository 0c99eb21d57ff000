#!/usr/bin/python3
"""Reads saved pages the way a browser does and reports what would be live in them.

The document is parsed by html5lib, which builds the tree by the HTML standard's rules
(foreign content, raw-text elements, misplaced tags), so nothing here shares the archiver's
own tokenizer. Reported, one line each:
- script, iframe, object, embed, noscript, template, applet and base elements, in any
  namespace;
- attributes named on..., attribute values that are javascript: addresses (as a browser reads
  an address: surrounding spaces and control characters and inner tabs and line breaks do not
  count) and data: addresses of a document or script type;
- meta elements for refresh, link elements that would load anything;
- a document whose head holds no content-security policy element.

  check_saved_page.py FILE...   reports on each file; exit status 1 when anything was found
  check_saved_page.py --serve   reads requests from standard input, each a line with the byte
                                count of a document followed by its UTF-8 bytes, and answers
                                each with one line: "ok", or the findings joined by " | "
"""

import re
import sys

import html5lib

ACTIVE_ELEMENTS = {"script", "iframe", "object", "embed", "noscript", "template", "applet",
                   "base"}
SCRIPT_TYPES = {"text/html", "application/xhtml+xml", "text/javascript",
                "application/javascript", "application/ecmascript", "text/ecmascript"}
XHTML = "{http://www.w3.org/1999/xhtml}"
NAMESPACES = [XHTML, "{http://www.w3.org/2000/svg}", "{http://www.w3.org/1998/Math/MathML}",
              "{http://www.w3.org/1999/xlink}", "{http://www.w3.org/XML/1998/namespace}",
              "{http://www.w3.org/2000/xmlns/}"]


def local_name(name):
    # html5lib writes a namespaced name as "{namespace}name"; a name without one may itself
    # hold "}" (attribute names may hold almost anything).
    for namespace in NAMESPACES:
        if name.startswith(namespace):
            return name[len(namespace):].lower()
    return name.lower()


def script_address(value):
    address = re.sub(r"[\t\n\r]", "", value.strip("".join(chr(c) for c in range(0x21))))
    address = address.lower()
    if address.startswith("javascript:"):
        return True
    if address.startswith("data:"):
        media_type = address[5:].split(",", 1)[0].split(";", 1)[0].strip()
        return media_type in SCRIPT_TYPES
    return False


def findings(html):
    document = html5lib.parse(html, treebuilder="etree", namespaceHTMLElements=True)
    found = []
    policy_in_head = False
    for element in document.iter():
        if not isinstance(element.tag, str):
            continue  # a comment
        name = local_name(element.tag)
        where = element.tag
        if name in ACTIVE_ELEMENTS:
            found.append("an element " + where)
        for attribute, value in element.attrib.items():
            attribute_name = local_name(attribute)
            if attribute_name.startswith("on"):
                found.append("an event attribute %s on %s" % (attribute, where))
            elif script_address(value):
                found.append("a script address %s=%r on %s" % (attribute, value, where))
        if element.tag == XHTML + "meta":
            equiv = element.get("http-equiv", "").strip().lower()
            if equiv == "refresh":
                found.append("a refresh meta element")
        if element.tag == XHTML + "link":
            href = element.get("href")
            if href is not None and not href.strip().lower().startswith("data:"):
                found.append("a link element that loads %r" % href)
        if element.tag == XHTML + "head":
            for child in element:
                if (child.tag == XHTML + "meta"
                        and child.get("http-equiv", "").lower() == "content-security-policy"
                        and "default-src 'none'" in child.get("content", "")):
                    policy_in_head = True
    if not policy_in_head:
        found.append("no security policy in the head")
    return found


def serve():
    source = sys.stdin.buffer
    answers = sys.stdout.buffer
    while True:
        line = source.readline()
        if not line:
            return
        size = int(line)
        html = source.read(size).decode("utf-8", "replace")
        try:
            result = findings(html)
        except Exception as error:  # the checker's own failure is a finding, not a hang-up
            result = ["the checker failed: %r" % error]
        answer = " | ".join(result) if result else "ok"
        answer = answer.encode("utf-8", "backslashreplace").replace(b"\n", b"\\n")
        answers.write(answer + b"\n")
        answers.flush()


def main(arguments):
    if arguments == ["--serve"]:
        serve()
        return 0
    status = 0
    for path in arguments:
        with open(path, "rb") as file:
            html = file.read().decode("utf-8", "replace")
        for finding in findings(html):
            print("%s: %s" % (path, finding))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
