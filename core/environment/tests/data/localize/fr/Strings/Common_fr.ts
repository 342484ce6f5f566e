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
    <name>Logging</name>
    <message>
        <source>Checking folder '%1' on FTP server '%2'</source>
        <translation>Vérification du dossier « %1 » sur le serveur FTP « %2 »</translation>
    </message>
    <message>
        <source>incoming</source>
        <translation>entrant</translation>
    </message>
    <message>
        <source>Mail receive</source>
        <translation>Réception du courrier</translation>
    </message>
    <message>
        <source>custom</source>
        <translation>personnalisé</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>avertissement</translation>
    </message>
    <message>
        <source>FTP</source>
        <translation>FTP (traduit)</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) copied</source>
        <translation>
            <numerusform>%n fichier copié</numerusform>
            <numerusform>%n fichiers copiés</numerusform>
        </translation>
    </message>
    <message>
        <source>File or folder was copied to destination folder</source>
        <translation>Le fichier ou dossier a été copié dans le dossier de destination</translation>
    </message>
    <message>
        <source>Downloading: can't log in: %1</source>
        <translation>Téléchargement : connexion impossible : %1</translation>
    </message>
    <message>
        <source>timeout</source>
        <translation>délai dépassé</translation>
    </message>
    <message>
        <source>Items %11 and %12</source>
        <translation>Éléments %12 et %11</translation>
    </message>
    <message>
        <source>alpha</source>
        <translation>alpha (fr)</translation>
    </message>
    <message>
        <source>beta</source>
        <translation>bêta</translation>
    </message>
    <message>
        <source>%1 of %m pages processed</source>
        <translation>%1 pages traitées sur %m</translation>
    </message>
</context>
<context>
    <name>Alert</name>
    <message>
        <source>Job failed</source>
        <translation>Échec du travail</translation>
    </message>
</context>
<context>
    <name>Configurator</name>
    <message>
        <source>Archive</source>
        <translation>Archivage</translation>
    </message>
</context>
</TS>
