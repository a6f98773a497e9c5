#!/usr/bin/env python3
"""The documents point at what is there.

    test_documents.py --source DIR

In README.md, docs/DEVELOPING.md, fuzz/README.md and package/README.md:
- every relative link (to a file, a folder, or a heading of a document) must
  resolve;
- every name in backticks that is written as a file or folder of the
  repository (it holds a "/" or ends in a file extension) must exist, either
  as written (from the document's folder or the top of the tree) or, for a
  bare file name, somewhere in the tree;
- every repository path in a command, in a code block or in backticks (a word
  beginning with one of the tree's top folders), must exist.
README.md, the front page, must link each of the other three.

package/README.md is installed as quillo~/README.md, so its links and bare
names are the package's files: test_package.py's PACKAGE_SOURCES, the map the
deken test holds the archive to; `quillo~/NAME` in any document means the same.
The deken test checks the same README once more inside the archive, where it
also keeps development material out of it.

The tree is the source folder without build folders (build*/ and out/, which
.gitignore keeps out of git), so a name that only a local build made does not
pass. Names that are not in the tree by nature are allowed by the patterns in
ALLOWED, each with its reason. Exits non-zero listing every failure.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "package"))
from test_package import PACKAGE_FILES, PACKAGE_SOURCES  # noqa: E402

DOCUMENTS = ["README.md", "docs/DEVELOPING.md", "fuzz/README.md", "package/README.md"]
PACKAGE_README = "package/README.md"
FRONT_PAGE = "README.md"

# Extensions that make a backticked word a file name.
EXTENSIONS = {"pd", "md", "py", "sh", "cpp", "hpp", "h", "c", "txt", "cmake", "svg", "def",
              "json", "tcl", "so", "a", "dll", "dek", "pd_linux", "l_arm64", "l_arm",
              "l_i386", "m_amd64", "wav", "png"}

# Names that are rightly absent from the tree, and why.
ALLOWED = [
    # The module, named for each platform's Pd (.pd_linux, .l_arm64, .l_arm,
    # .l_i386, .m_amd64, .linux-amd64-64.so): made by the build.
    (re.compile(r"(.*/)?quillo~\.(pd_linux|l_[a-z0-9]+|m_[a-z0-9]+|[a-z0-9-]+\.so)"),
     "the module, made by the build"),
    (re.compile(r".*\.dek(\.txt)?"), "a package archive, made by the deken target"),
    (re.compile(r"(.*/)?libquillo_tilde\.a"), "the static library, made by quillo_static"),
    (re.compile(r"(build[^/]*|out)(/.*)?"), "a build folder or the demo's output"),
    (re.compile(r"m_pd\.h|z_libpd\.h|pd\.dll|libpd\.(a|so)|libpd/Makefile"),
     "a file of Pd or libpd, not of this repository"),
]


def source_tree(top):
    """Every file and folder of the tree, relative to top, without build output."""
    paths = set()
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        if rel == ".":
            dirs[:] = [d for d in dirs
                       if d != ".git" and d != "out" and not d.startswith("build")]
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in dirs + files:
            paths.add(os.path.normpath(os.path.join(rel, name)))
    return paths


def split_code(text):
    """The document's prose (code blocks blanked) and the lines of its code blocks."""
    prose, code = [], []
    fenced = False
    indented = False
    previous_blank = True
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            prose.append("")
            previous_blank = False
            continue
        is_indented = line.startswith("    ") and line.strip() and (previous_blank or indented)
        if fenced or is_indented:
            code.append(line)
            prose.append("")
            indented = not fenced
        else:
            prose.append(line)
            indented = False
        previous_blank = not line.strip()
    return "\n".join(prose), code


def slug(heading):
    """A heading's anchor, as GitHub makes it."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    prose, _ = split_code(text)
    seen = {}
    result = set()
    for heading in re.findall(r"^#+ (.+)$", prose, re.M):
        base = slug(heading)
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f"{base}-{n}")
    return result


def allowed(name):
    for pattern, _ in ALLOWED:
        if pattern.fullmatch(name):
            return True
    return False


class Documents:
    def __init__(self, top):
        self.top = top
        self.tree = source_tree(top)
        self.basenames = {os.path.basename(p) for p in self.tree}
        self.top_folders = {p for p in self.tree
                            if "/" not in p and os.path.isdir(os.path.join(top, p))
                            and not p.startswith(".")}
        self.failures = []

    def read(self, doc):
        with open(os.path.join(self.top, doc), encoding="utf-8") as f:
            return f.read()

    def fail(self, doc, message):
        self.failures.append(f"{doc}: {message}")

    def in_tree(self, path):
        path = os.path.normpath(path)
        return not path.startswith("..") and path in self.tree

    def package_source(self, name):
        """The tree's file for a name in the installed quillo~/ folder, or None."""
        name = name.rstrip("/")
        if name in ("", "."):
            return "."
        if name in PACKAGE_SOURCES:
            return PACKAGE_SOURCES[name]
        if name in PACKAGE_FILES or allowed(name):
            return "."
        return None

    def check_link(self, doc, target):
        path, _, anchor = target.partition("#")
        base = os.path.dirname(doc)
        if doc == PACKAGE_README and path:
            resolved = self.package_source(path)
            if resolved is None:
                self.fail(doc, f"links to {target!r}, which is not in the package")
                return
        else:
            resolved = os.path.normpath(os.path.join(base, path)) if path else doc
            if not self.in_tree(resolved) and resolved != doc:
                self.fail(doc, f"links to {target!r}, which is not in the tree")
                return
        if anchor:
            if not resolved.endswith(".md"):
                self.fail(doc, f"links to the heading {target!r} of a file that is not a document")
            elif anchor not in anchors(self.read(resolved)):
                self.fail(doc, f"links to {target!r}, but {resolved} has no heading #{anchor}")

    def name_exists(self, doc, name):
        plain = name.rstrip("/")
        if allowed(plain) or allowed(name):
            return True
        if plain == "quillo~" or plain.startswith("quillo~/"):
            return self.package_source(plain[len("quillo~/"):]) is not None
        if doc == PACKAGE_README and self.package_source(plain) is not None:
            return True
        base = os.path.dirname(doc)
        if self.in_tree(os.path.join(base, plain)) or self.in_tree(plain):
            return True
        return "/" not in plain and plain in self.basenames

    def check_document(self, doc):
        text = self.read(doc)
        prose, code = split_code(text)
        spans = re.findall(r"`([^`\n]+)`", prose)
        without_spans = re.sub(r"`[^`\n]*`", "", prose)
        for target in re.findall(r"\]\(([^)\s]+)\)", without_spans):
            if "://" not in target and not target.startswith("mailto:"):
                self.check_link(doc, target)
        for name in spans:
            if is_file_name(name) and not self.name_exists(doc, name):
                where = "the package or the tree" if doc == PACKAGE_README else "the tree"
                self.fail(doc, f"names `{name}`, which is not in {where}")
        commands = code + [span for span in spans if " " in span]
        for line in commands:
            for word in re.split(r"[\s=]+", line):
                word = word.strip("\"'();,")
                first = word.split("/")[0]
                if "/" in word and first in self.top_folders and not self.name_exists(doc, word):
                    self.fail(doc, f"a command names {word}, which is not in the tree")

    def check_front_page(self):
        prose, _ = split_code(self.read(FRONT_PAGE))
        linked = {os.path.normpath(t.partition("#")[0])
                  for t in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`\n]*`", "", prose))}
        for doc in DOCUMENTS:
            if doc != FRONT_PAGE and doc not in linked:
                self.fail(FRONT_PAGE, f"does not link {doc}")


def is_file_name(name):
    """Whether a backticked word is written as a file or folder of the tree.
    Home and absolute paths (~/..., /usr/...) are a user's machine, a word
    beginning with a dot and no "/" is a file type (`.dek`), and words with
    spaces, options or variables are commands and settings."""
    if not re.fullmatch(r"[\w.~+\-/\[\]()]+", name) or not re.search(r"[A-Za-z]", name):
        return False
    if name.startswith(("~", "/", "-", "(")):
        return False
    if name.startswith(".") and "/" not in name:
        return False
    if "/" in name:
        return True
    extension = name.rsplit(".", 1)[1] if "." in name else ""
    return extension in EXTENSIONS or name in ("LICENSE", "CMakeLists.txt")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=os.path.normpath(os.path.join(HERE, "..", "..")))
    args = parser.parse_args()
    documents = Documents(os.path.abspath(args.source))
    for doc in DOCUMENTS:
        if not os.path.isfile(os.path.join(documents.top, doc)):
            documents.fail(doc, "is missing")
            continue
        documents.check_document(doc)
    if os.path.isfile(os.path.join(documents.top, FRONT_PAGE)):
        documents.check_front_page()
    if documents.failures:
        print("FAIL documents:\n  " + "\n  ".join(documents.failures))
        return 1
    print(f"ok documents: {', '.join(DOCUMENTS)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
