#!/usr/bin/env python3
"""Writes the C++ source with the table of webframework::findAsset: every file of the pages
(resources/web, and files from outside the tree under names of their own), each once as it is,
once gzip'd and once in Brotli where that is smaller, with a tag of its content. Everything a
browser would otherwise compress or hash on every request is done here, once per build.

Fonts are cut down to the characters the pages can show (Windows-1252, the system's texts)
with their outlines, hinting and layout tables kept as they are, so that every glyph is drawn
exactly as from the whole font. A style sheet's, page's or script's reference to another asset
(/assets/NAME) gets NAME's tag as its query (/assets/NAME?v=TAG): the server answers such an
address as never changing, and a new build changes the tag.

Run as:  make_web_assets.py OUTPUT NAME=PATH...   (Debian's python3-fonttools and
python3-brotli)
"""
import gzip
import hashlib
import io
import os
import re
import sys

import brotli
from fontTools import subset

TYPES = {
    '.css': 'text/css; charset=windows-1252',
    '.js': 'text/javascript; charset=windows-1252',
    '.jpg': 'image/jpeg',
    '.jpeg': 'image/jpeg',
    '.png': 'image/png',
    '.gif': 'image/gif',
    '.svg': 'image/svg+xml',
    '.ico': 'image/x-icon',
    '.html': 'text/html; charset=utf-8',
    '.json': 'application/json; charset=utf-8',
    '.ttf': 'font/ttf',
    '.txt': 'text/plain; charset=utf-8',
}
# Already compressed in their own format: sent as they are.
PACKED = {'.jpg', '.jpeg', '.png', '.gif'}
# Where a reference to another asset is given that asset's tag: a script's too, so that a
# module's imports (import ... from '/assets/NAME') name the build's own file, and a page whose
# script is cached for good never runs it with another build's parts.
REFERRING = {'.css', '.html', '.js'}

# Windows-1252's printable characters, and the replacement character.
FONT_UNICODES = ('U+0020-007E,U+00A0-00FF,U+0152-0153,U+0160-0161,U+0178,U+017D-017E,U+0192,U+02C6,U+02DC,'
                 'U+2013-2014,U+2018-201A,U+201C-201E,U+2020-2022,U+2026,U+2030,U+2039-203A,U+20AC,U+2122,'
                 'U+FFFD')


def font_subset(path):
    options = subset.Options()
    options.layout_features = ['*']
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.notdef_outline = True
    options.hinting = True
    font = subset.load_font(path, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=subset.parse_unicodes(FONT_UNICODES))
    subsetter.subset(font)
    out = io.BytesIO()
    subset.save_font(font, out, options)
    return out.getvalue()


def tag_of(data):
    return hashlib.sha256(data).hexdigest()[:20]


def c_bytes(data):
    # Octal escapes in a string literal compile far quicker than a list of char constants.
    out = []
    for i in range(0, len(data), 64):
        chunk = data[i:i + 64]
        out.append('"' + ''.join('\\%03o' % b for b in chunk) + '"')
    return '\n'.join(out) if out else '""'


def main():
    output = sys.argv[1]
    assets = []
    for argument in sys.argv[2:]:
        name, path = argument.split('=', 1)
        ext = os.path.splitext(name)[1].lower()
        if ext not in TYPES:
            continue
        data = font_subset(path) if ext == '.ttf' else open(path, 'rb').read()
        assets.append({'name': name, 'ext': ext, 'data': data})
    assets.sort(key=lambda asset: asset['name'])
    by_name = {asset['name']: asset for asset in assets}

    # Tags first for what refers to nothing, then for what refers only to tagged assets.
    reference = re.compile(rb'/assets/([A-Za-z0-9._-]+)')
    pending = list(assets)
    while pending:
        progress = False
        for asset in list(pending):
            names = set(m.group(1).decode() for m in reference.finditer(asset['data'])) if asset['ext'] in REFERRING else set()
            names = [n for n in names if n in by_name and n != asset['name']]
            if any('tag' not in by_name[n] for n in names):
                continue
            if names:
                def tagged(match):
                    target = by_name.get(match.group(1).decode())
                    if target is None or target is asset or match.group(1).endswith(b'.txt'):
                        return match.group(0)
                    return match.group(0) + b'?v=' + target['tag'].encode()
                asset['data'] = reference.sub(tagged, asset['data'])
            asset['tag'] = tag_of(asset['data'])
            pending.remove(asset)
            progress = True
        if not progress:
            raise SystemExit('assets refer to one another in a circle: ' + ', '.join(a['name'] for a in pending))

    arrays = []
    entries = []
    for index, asset in enumerate(assets):
        data = asset['data']
        zipped = br = b''
        if asset['ext'] not in PACKED:
            zipped = gzip.compress(data, compresslevel=9, mtime=0)
            br = brotli.compress(data, quality=11)
            # Only where it saves something worth a header.
            if len(zipped) > len(data) * 0.9:
                zipped = b''
            if len(br) > len(data) * 0.9 or (zipped and len(br) >= len(zipped)):
                br = b''
        arrays.append('const char plain%d[] = %s;' % (index, c_bytes(data)))
        arrays.append('const char gzip%d[] = %s;' % (index, c_bytes(zipped)))
        arrays.append('const char brotli%d[] = %s;' % (index, c_bytes(br)))
        entries.append('    { "%s", "%s", { plain%d, %d }, { gzip%d, %d }, { brotli%d, %d }, "\\"%s\\"" },'
                       % (asset['name'], TYPES[asset['ext']], index, len(data), index, len(zipped), index, len(br),
                          asset['tag']))

    text = ('// Generated by make_web_assets.py from resources/web; do not edit.\n'
            '#include "webframework/Assets.h"\n\n'
            'namespace webframework::detail {\nnamespace {\n' + '\n'.join(arrays) + '\n} // namespace\n\n'
            'const Asset kAssets[] = {\n' + '\n'.join(entries) + '\n    { {}, {}, {}, {}, {}, {} },\n};\n'
            'const std::size_t kAssetCount = %d;\n\n} // namespace webframework::detail\n' % len(assets))
    try:
        with open(output, encoding='ascii') as existing:
            if existing.read() == text:
                return
    except OSError:
        pass
    with open(output + '.tmp', 'w', encoding='ascii') as out:
        out.write(text)
    os.replace(output + '.tmp', output)


if __name__ == '__main__':
    main()
