// Starts the fauxqs SQS emulator on 127.0.0.1 only (its command line binds every interface).
import { buildApp } from "fauxqs";

const port = parseInt(process.env.FAUXQS_PORT ?? "4566", 10);
const app = buildApp({ logger: process.env.FAUXQS_LOGGER === "true" });
const addr = await app.listen({ port, host: "127.0.0.1" });
console.log(`fauxqs listening on ${addr}`);
for (const sig of ["SIGTERM", "SIGINT"]) process.on(sig, () => app.close().then(() => process.exit(0)));
