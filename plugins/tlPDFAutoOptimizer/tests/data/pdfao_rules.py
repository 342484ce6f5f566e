# Rules of the fake AppleScript runner that play Adobe Acrobat with callas
# pdfAutoOptimizer for the pdfAutoOptimizer configurator's tests. The JSON
# scenario named by PDFAO_FAKE_SCENARIO says:
#   settings, colorspaces   the lists pdfAutoOptimizer answers
#   error                   the optimisation fails ("ERROR: " + text)
#   result                  the answer instead of the output path
#   dump                    where to copy the program text (UTF-8)
#   bundle                  the fake Acrobat bundle (installed-script mode)
#   raw                     where to copy the installed file's bytes
#   quits                   a file that gets one line per quit request
#   started                 a file written once an optimisation runs
#   wait_gone               a process id: the optimisation goes on only once
#                           that process has ended (bounded)
# An optimisation copies $infile to $outfile and answers $outfile.
import json
import os
import re
import shutil
import time

STRING = r'"((?:[^"\\]|\\.)*)"'


def js_unescape(text):
    table = {'n': '\n', 'r': '\r', 't': '\t', 'b': '\b', 'f': '\f', 'v': '\v'}
    return re.sub(r'\\(.)', lambda m: table.get(m.group(1), m.group(1)), text, flags=re.S)


def value(program, name):
    found = re.search(r'^\s*\$' + re.escape(name) + r' = ' + STRING + ';$', program, re.M)
    return js_unescape(found.group(1)) if found else None


def answer(scenario, program):
    if 'getOptimizerSettingList().join' in program:
        return '/::/'.join(scenario.get('settings', []))
    if 'getColorSpaceList().join' in program:
        return '/::/'.join(scenario.get('colorspaces', []))
    if scenario.get('started'):
        open(scenario['started'], 'w').write('started')
    if scenario.get('wait_gone'):
        for _ in range(2000):
            if not os.path.exists('/proc/%d' % scenario['wait_gone']):
                break
            time.sleep(0.01)
    if scenario.get('error'):
        return 'ERROR: ' + scenario['error']
    outfile = value(program, 'outfile')
    shutil.copyfile(value(program, 'infile'), outfile)
    return scenario.get('result', outfile)


def run(script, body, result):
    scenario_path = os.environ.get('PDFAO_FAKE_SCENARIO')
    if not scenario_path:
        return None
    scenario = json.load(open(scenario_path, encoding='utf-8'))
    if 'exists process "Acrobat"' in script:
        if scenario.get('quits'):
            open(scenario['quits'], 'a').write('quit\n')
        return ''
    do_script = re.search(r'^do script ' + STRING + r'$', script, re.M | re.S)
    if 'execute menu item "TellanPDFAO"' in script:
        path = os.path.join(scenario['bundle'], 'Contents/MacOS/JavaScripts/tamselPDFAO.js')
        raw = open(path, 'rb').read()
        if scenario.get('raw'):
            open(scenario['raw'], 'wb').write(raw)
        program = raw.decode('utf-16')
        if scenario.get('dump'):
            open(scenario['dump'], 'w', encoding='utf-8').write(program)
        resfile = js_unescape(re.search(r'exportAsXFDF\(\{cPath: ' + STRING, program).group(1))
        text = answer(scenario, program).replace('&', '&amp;').replace('<', '&lt;')
        open(resfile, 'w', encoding='utf-8').write(
            '<?xml version="1.0" encoding="UTF-8"?>\n<xfdf xmlns="http://ns.adobe.com/xfdf/">'
            '<fields><field name="Output"><value>%s</value></field></fields></xfdf>\n' % text)
        return ''
    if do_script and 'tell application "System Events"' not in script:
        program = re.sub(r'\\(.)', r'\1', do_script.group(1), flags=re.S)
        if scenario.get('dump'):
            open(scenario['dump'], 'w', encoding='utf-8').write(program)
        return answer(scenario, program)
    return None
