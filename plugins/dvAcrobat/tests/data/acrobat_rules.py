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
#
# Played with callas pdfAutoOptimizer inside (for the pdfAutoOptimizer
# configurator's tests) when PDFAO_FAKE_SCENARIO names the scenario:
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


def header_value(program, name):
    found = re.search(r'^\s*\$' + re.escape(name) + r' = ' + STRING + ';$', program, re.M)
    return js_unescape(found.group(1)) if found else None


def started_and_waited(scenario):
    # Tells the test the program runs, then waits (bounded) until the
    # process it names has ended.
    if scenario.get('started'):
        open(scenario['started'], 'w').write('started')
    if scenario.get('wait_gone'):
        for _ in range(2000):
            if not os.path.exists('/proc/%d' % scenario['wait_gone']):
                break
            time.sleep(0.01)


def xml_escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')


def write_xfdf(path, fields):
    xfdf = '<?xml version="1.0" encoding="UTF-8"?>\n'
    xfdf += '<xfdf xmlns="http://ns.adobe.com/xfdf/" xml:space="preserve"><fields>'
    for name, value in fields:
        xfdf += '<field name="%s"><value>%s</value></field>' % (xml_escape(name), xml_escape(value))
    xfdf += '</fields></xfdf>\n'
    open(path, 'w', encoding='utf-8').write(xfdf)


def received_program(script, scenario, menu_item, file_name):
    # The program Acrobat got and whether it came installed: the file in
    # the bundle's JavaScripts folder for a script that executes the menu
    # item, the text of "do script" otherwise; None for other scripts
    # (System Events).
    if 'execute menu item "%s"' % menu_item in script:
        raw = open(os.path.join(scenario['bundle'], 'Contents/MacOS/JavaScripts', file_name), 'rb').read()
        if scenario.get('raw'):
            open(scenario['raw'], 'wb').write(raw)
        program, installed = raw.decode('utf-16'), True
    else:
        do_script = re.search(r'^do script ' + STRING + r'$', script, re.M | re.S)
        if not do_script or 'tell application "System Events"' in script:
            return None, False
        program, installed = re.sub(r'\\(.)', r'\1', do_script.group(1), flags=re.S), False
    if scenario.get('dump'):
        open(scenario['dump'], 'w', encoding='utf-8').write(program)
    return program, installed


def run(script, body, result):
    scenario_path = os.environ.get('PDFAO_FAKE_SCENARIO')
    if scenario_path:
        return run_optimizer(script, json.load(open(scenario_path, encoding='utf-8')))
    scenario_path = os.environ.get('ACROBAT_FAKE_SCENARIO')
    if not scenario_path:
        return None
    scenario = json.load(open(scenario_path, encoding='utf-8'))
    program, installed = received_program(script, scenario, 'Dravon', 'AcrConfor.js')
    if program is None:
        return None
    started_and_waited(scenario)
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
    if not installed:
        if error:
            return 'ERROR: ' + error
        return '/::/'.join([scenario.get('folder', '')] + reported)
    fields = [('Outfolder', scenario.get('folder', '')), ('Error', error)]
    fields += [('Outfile_%d' % i, p) for i, p in enumerate(reported)]
    write_xfdf(header_value(program, 'resfile'), fields)
    return scenario.get('applescript', '')


def optimizer_answer(scenario, program):
    if 'getOptimizerSettingList().join' in program:
        return '/::/'.join(scenario.get('settings', []))
    if 'getColorSpaceList().join' in program:
        return '/::/'.join(scenario.get('colorspaces', []))
    started_and_waited(scenario)
    if scenario.get('error'):
        return 'ERROR: ' + scenario['error']
    outfile = header_value(program, 'outfile')
    shutil.copyfile(header_value(program, 'infile'), outfile)
    return scenario.get('result', outfile)


def run_optimizer(script, scenario):
    if 'exists process "Acrobat"' in script:
        if scenario.get('quits'):
            open(scenario['quits'], 'a').write('quit\n')
        return ''
    program, installed = received_program(script, scenario, 'TellanPDFAO', 'tamselPDFAO.js')
    if program is None:
        return None
    if not installed:
        return optimizer_answer(scenario, program)
    resfile = js_unescape(re.search(r'exportAsXFDF\(\{cPath: ' + STRING, program).group(1))
    write_xfdf(resfile, [('Output', optimizer_answer(scenario, program))])
    return ''
