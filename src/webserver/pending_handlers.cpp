// Handlers whose real bodies are still being written; each answers 404 until it lands.
// One line per handler: delete a line when its handler arrives in a file of its own.
#include "webserver/handlers.h"

namespace tw::webserver {


}  // namespace tw::webserver
