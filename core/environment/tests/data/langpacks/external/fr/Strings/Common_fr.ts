<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>LangSupport</name>
    <message>
        <source>language</source>
        <translation>Français (installation)</translation>
    </message>
</context>
<context>
    <name>Test</name>
    <message>
        <source>marker</source>
        <translation>fr external</translation>
    </message>
</context>
</TS>
