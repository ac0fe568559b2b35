// Handlers whose real bodies are still being written; each answers 404 until it lands.
// One line per handler: delete a line when its handler arrives in a file of its own.
#include "webserver/handlers.h"

namespace tw::webserver {

void login(Request&, Reply& reply) { reply.NotFound(); }
bool hasLiveToken(const Request&) { return false; }
void homePage(Request&, Reply& reply) { reply.NotFound(); }
void info(Request&, Reply& reply) { reply.NotFound(); }
void editConfig(Request&, Reply& reply) { reply.NotFound(); }
void testPage(Request&, Reply& reply) { reply.NotFound(); }
void StaticHandler(Request&, Reply& reply) { reply.NotFound(); }

}  // namespace tw::webserver
