import { render } from "preact";
import "leaflet/dist/leaflet.css";
import "./styles.css";
import "./styles/part2.css";
import "./styles/part3.css";
import { App } from "./app";

render(<App />, document.getElementById("app")!);

if ("serviceWorker" in navigator && location.protocol !== "file:") {
  navigator.serviceWorker.register("/sw.js").catch((e) => console.warn("service worker not registered", e));
}
