<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>LangSupport</name>
    <message>
        <source>language</source>
        <translation>Français</translation>
    </message>
</context>
<context>
    <name>Test</name>
    <message>
        <source>marker</source>
        <translation>fr internal</translation>
    </message>
    <message>
        <source>line one
line two</source>
        <translation>ligne un
ligne deux</translation>
    </message>
</context>
<context>
    <name>Logging</name>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n fichier</numerusform>
            <numerusform>%n fichiers</numerusform>
        </translation>
    </message>
</context>
</TS>
