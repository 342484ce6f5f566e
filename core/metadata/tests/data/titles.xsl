<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" indent="yes" encoding="UTF-8"/>
  <xsl:template match="/">
    <titles count="{count(//book)}">
      <xsl:for-each select="//book">
        <title><xsl:value-of select="title"/></title>
      </xsl:for-each>
    </titles>
  </xsl:template>
</xsl:stylesheet>
