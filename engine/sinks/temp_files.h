// Temporary files that must not outlive the process, whatever ends it: an
// interrupt, a termination request or a hang-up removes them before the
// process ends as the signal would have ended it.
#pragma once

#include <string>

namespace corvana::player {

// Marks `path` for removal on SIGINT, SIGTERM and SIGHUP (the handlers are
// installed by the first call, for the signals not ignored then; SIGXFSZ is
// then ignored, so that a file past the size limit fails its write). Returns a slot for
// UnregisterTempFile, or -1 when the path is too long or every slot is taken: the file is then not
// removed on a signal, which only leaves litter.
int RegisterTempFile(const std::string& path);
void UnregisterTempFile(int slot);

}  // namespace corvana::player
