# Rules of the fake AppleScript runner that play InDesign, InDesign Server,
# Photoshop and Illustrator for the configurator tests. The programs come
# as "do script ... language javascript" (InDesign) or "do javascript file"
# (the others); the rule reads the header variables, opens $infile, and
# writes the file the Save as script would write ("$outfile = $outfolder +
# "/" + $filename + ".<ext>";"), answering as the epilogue does.
#
# Environment:
#   FAKE_ADOBE_PROGRAMS   folder: every program is saved there as <n>.js
#   FAKE_ADOBE_LIST       the answer of a lister script (no $infile)
#   FAKE_ADOBE_EVENTS     file: "update-fonts" and "hide <name>" lines
#   FAKE_INDESIGN_FONTS   the job font folder; its file names during the
#                         program are written to FAKE_INDESIGN_FONTS_SEEN
#   FAKE_ADOBE_ACTION_SAVES  folder: a Photoshop action played on the
#                         document saves it there itself, under the
#                         document's name, and the play is recorded as a
#                         line "played <action> on <name>" in
#                         FAKE_ADOBE_ACTION_LOG
#   FAKE_ADOBE_ACTION_PAUSE  "before", "during" (written under the hidden
#                         name ".saving-<name>", not yet renamed) or "after"
#                         the action's save: there the action writes its
#                         process id to FAKE_ADOBE_ACTION_MARKER and waits a
#                         minute, for the test to kill its server (and the
#                         action)
import os
import re
import time

STRING = r'"((?:[^"\\]|\\.)*)"'
ESCAPES = {'n': '\n', 'r': '\r', 't': '\t', 'b': '\b', 'f': '\f', 'v': '\v'}


def js_unescape(text):
    return re.sub(r'\\(.)', lambda m: ESCAPES.get(m.group(1), m.group(1)), text, flags=re.S)


def variable(body, name):
    found = re.search(r'^\$' + name + r' = ' + STRING + r';$', body, re.M)
    return js_unescape(found.group(1)) if found else None


def event(text):
    path = os.environ.get('FAKE_ADOBE_EVENTS')
    if path:
        with open(path, 'a', encoding='utf-8') as f:
            f.write(text + '\n')


def play_action(body, infile):
    name = os.path.basename(infile)
    with open(os.environ['FAKE_ADOBE_ACTION_LOG'], 'a', encoding='utf-8') as f:
        f.write('played %s on %s\n' % (variable(body, 'arg1'), name))

    def pause(moment):
        if os.environ.get('FAKE_ADOBE_ACTION_PAUSE') == moment:
            with open(os.environ['FAKE_ADOBE_ACTION_MARKER'], 'w', encoding='utf-8') as f:
                f.write(str(os.getpid()))
            time.sleep(60)

    pause('before')
    folder = os.environ['FAKE_ADOBE_ACTION_SAVES']
    saving = os.path.join(folder, '.saving-' + name)
    with open(saving, 'w', encoding='utf-8') as f:
        f.write('saved by the action from ' + name)
    pause('during')
    os.rename(saving, os.path.join(folder, name))
    pause('after')


def run(script, body, result):
    hidden = re.search(r'tell application "System Events"\nset visible of process ' + STRING, script)
    if hidden:
        event('hide ' + js_unescape(hidden.group(1)))
        return None
    if 'do script "app.updateFonts();" language javascript' in script:
        event('update-fonts')
        return None
    if 'do script' not in script and 'do javascript file' not in script:
        return None
    programs = os.environ.get('FAKE_ADOBE_PROGRAMS')
    if programs:
        count = len(os.listdir(programs))
        with open(os.path.join(programs, '%d.js' % count), 'w', encoding='utf-8') as f:
            f.write(body)
    if result:
        return None  # the program's own directives answered
    infile = variable(body, 'infile')
    if infile is None:
        return os.environ.get('FAKE_ADOBE_LIST', 'ERROR: nothing to list')
    fonts = os.environ.get('FAKE_INDESIGN_FONTS')
    if fonts:
        seen = sorted(n for n in os.listdir(fonts) if not n.startswith('.')) if os.path.isdir(fonts) else []
        with open(os.environ['FAKE_INDESIGN_FONTS_SEEN'], 'w', encoding='utf-8') as f:
            f.write('\n'.join(seen))
    if not os.path.exists(infile):
        return 'ERROR: Cannot open the file "%s"' % infile
    if 'app.doAction(' in body and os.environ.get('FAKE_ADOBE_ACTION_SAVES'):
        play_action(body, infile)
    saves = re.findall(r'\$outfile = \$outfolder \+ "/" \+ \$filename \+ "\.(\w+)";', body)
    if not saves:
        return ''
    outfile = '%s/%s.%s' % (variable(body, 'outfolder'), variable(body, 'filename'), saves[-1])
    with open(outfile, 'w', encoding='utf-8') as f:
        f.write('saved from ' + os.path.basename(infile))
    return '/::/' + outfile
