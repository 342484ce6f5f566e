# Rules of the fake AppleScript runner that play Adobe Acrobat for the
# Acrobat configurator's tests. The test describes what "Acrobat" does in a
# JSON scenario named by ACROBAT_FAKE_SCENARIO:
#   files        names to make in the program's $outfolder (a name ending
#                in "/" makes a folder); made in this order
#   folder       the output folder name the program reports ("" default)
#   report       paths to report instead of the made files
#   error        the program fails with this text ("ERROR: " + text)
#   dump         where to copy the program text Acrobat received (UTF-8)
#   raw          installed-script mode: where to copy the installed file's
#                bytes
#   bundle       installed-script mode: the fake Acrobat bundle
#   started      a file written once the program runs
#   wait_gone    a process id: the program goes on only once that process
#                has ended (bounded), as Acrobat would be killed under it
#   applescript  installed-script mode: the AppleScript's own result text
# Do-script mode answers the "/::/" list or "ERROR: ..."; installed-script
# mode writes the XFDF result file named by $resfile.
import json
import os
import re
import sys
import time

STRING = r'"((?:[^"\\]|\\.)*)"'


def js_unescape(text):
    table = {'n': '\n', 'r': '\r', 't': '\t', 'b': '\b', 'f': '\f', 'v': '\v'}
    return re.sub(r'\\(.)', lambda m: table.get(m.group(1), m.group(1)), text, flags=re.S)


def header_value(program, name):
    found = re.search(r'^\$' + re.escape(name) + r' = ' + STRING + ';$', program, re.M)
    return js_unescape(found.group(1)) if found else None


def xml_escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')


def run(script, body, result):
    scenario_path = os.environ.get('ACROBAT_FAKE_SCENARIO')
    if not scenario_path:
        return None
    scenario = json.load(open(scenario_path, encoding='utf-8'))
    do_script = re.search(r'^do script ' + STRING + r'$', script, re.M | re.S)
    if 'execute menu item "Dravon"' in script:
        mode = 'installed'
        path = os.path.join(scenario['bundle'], 'Contents/MacOS/JavaScripts/AcrConfor.js')
        raw = open(path, 'rb').read()
        if scenario.get('raw'):
            open(scenario['raw'], 'wb').write(raw)
        program = raw.decode('utf-16')
    elif do_script and 'tell application "System Events"' not in script:
        mode = 'do'
        program = re.sub(r'\\(.)', r'\1', do_script.group(1), flags=re.S)
    else:
        return None
    if scenario.get('dump'):
        open(scenario['dump'], 'w', encoding='utf-8').write(program)
    if scenario.get('started'):
        open(scenario['started'], 'w').write('started')
    if scenario.get('wait_gone'):
        for _ in range(2000):
            if not os.path.exists('/proc/%d' % scenario['wait_gone']):
                break
            time.sleep(0.01)
    outfolder = header_value(program, 'outfolder')
    made = []
    for name in scenario.get('files', []):
        path = os.path.join(outfolder, name)
        if name.endswith('/'):
            os.makedirs(path, exist_ok=True)
            path = path.rstrip('/')
        else:
            open(path, 'w').write('made by Acrobat from ' + str(header_value(program, 'filename')))
        made.append(path)
    reported = scenario.get('report', made)
    error = scenario.get('error', '')
    if mode == 'do':
        if error:
            return 'ERROR: ' + error
        return '/::/'.join([scenario.get('folder', '')] + reported)
    fields = [('Outfolder', scenario.get('folder', '')), ('Error', error)]
    fields += [('Outfile_%d' % i, p) for i, p in enumerate(reported)]
    xfdf = '<?xml version="1.0" encoding="UTF-8"?>\n'
    xfdf += '<xfdf xmlns="http://ns.adobe.com/xfdf/" xml:space="preserve"><fields>'
    for name, value in fields:
        xfdf += '<field name="%s"><value>%s</value></field>' % (xml_escape(name), xml_escape(value))
    xfdf += '</fields></xfdf>\n'
    open(header_value(program, 'resfile'), 'w', encoding='utf-8').write(xfdf)
    return scenario.get('applescript', '')
