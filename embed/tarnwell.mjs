// The Tarnwell client's named exports for pages that import modules:
//   import { connect } from "http://localhost:8080/static/tarnwell.mjs";
import "./tarnwell.js";

const Tarnwell = globalThis.Tarnwell;
export default Tarnwell;
export const Client = Tarnwell.Client;
export const TarnwellError = Tarnwell.TarnwellError;
export const connect = Tarnwell.connect;
