// Parses an iCalendar file with an independent parser and prints what a calendar app would
// see, one line per event: UID, start, end, summary, description (JSON-quoted). Exits 1 with
// the parser's message when the file does not parse.
import { readFileSync } from "node:fs";
import ICAL from "ical.js";

const text = readFileSync(process.argv[2], "utf8");
try {
  const cal = new ICAL.Component(ICAL.parse(text));
  console.log(`VERSION ${cal.getFirstPropertyValue("version")}`);
  console.log(`PRODID ${cal.getFirstPropertyValue("prodid")}`);
  for (const v of cal.getAllSubcomponents("vevent")) {
    const e = new ICAL.Event(v);
    const stamp = v.getFirstPropertyValue("dtstamp");
    console.log(
      [e.uid, e.startDate.toString(), e.endDate.toString(), e.startDate.isDate ? "date" : "time",
       stamp ? "stamp" : "nostamp", JSON.stringify(e.summary), JSON.stringify(e.description ?? "")].join(" "));
  }
} catch (err) {
  console.error(String(err));
  process.exit(1);
}
