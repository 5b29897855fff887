# Writes SITE/version.json: the game's version and a digest of the files the service worker
# caches, which names its cache (web/sw.js), so that a new build is fetched anew.
file(GLOB files RELATIVE ${SITE} ${SITE}/twirlaxy.js ${SITE}/twirlaxy.wasm ${SITE}/twirlaxy.data ${SITE}/*.html
     ${SITE}/*.js ${SITE}/*.webmanifest ${SITE}/*.css)
list(REMOVE_ITEM files sw.js)
list(SORT files)
set(all "")
foreach(f ${files})
  file(SHA256 ${SITE}/${f} sum)
  string(APPEND all "${f}:${sum}\n")
endforeach()
string(SHA256 digest "${all}")
string(SUBSTRING ${digest} 0 16 digest)
file(WRITE ${SITE}/version.json "{\"version\": \"${VERSION}\", \"build\": \"${digest}\"}\n")
