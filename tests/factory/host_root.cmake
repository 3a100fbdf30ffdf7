# Makes a host root under the build tree: config/ copied to DST, with the
# enrolment's template count (KEY, VALUE) added to every chip's
# configuration file, which the repository's files do not carry.
file(REMOVE_RECURSE ${DST})
file(COPY ${SRC}/ DESTINATION ${DST})
file(GLOB cfgs ${DST}/etc/tarnex/sysparms/*/tarnex_config.xml)
foreach(cfg ${cfgs})
  file(READ ${cfg} xml)
  string(REPLACE "    </TXAlg>" "      <${KEY}>${VALUE}</${KEY}>\n    </TXAlg>" xml "${xml}")
  file(WRITE ${cfg} "${xml}")
endforeach()
