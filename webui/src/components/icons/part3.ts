// Line icons of the part-three pages (24×24 paths, stroked).
export const part3Icons = {
  people: "M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM2 21v-1a6 6 0 0 1 6-6h2a6 6 0 0 1 6 6v1M17 11a3 3 0 1 0 0-6M22 21v-1a5 5 0 0 0-4-5",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  phone: "M7 2h10v20H7zM11 18h2",
  robot: "M5 8h14v11H5zM12 8V4M9 13h.01M15 13h.01M9 16h6M2 12v3M22 12v3",
  shield: "M12 3 4 6v6c0 5 3.5 8 8 9 4.5-1 8-4 8-9V6z",
  chat: "M4 5h16v11H9l-5 4z",
  send: "M4 12 20 4l-6 16-3-7z",
  cloudOff: "M3 3l18 18M8 8a5 5 0 0 0-1 9h11M14 6a6 6 0 0 1 6 8",
  share: "M18 8a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM6 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM18 22a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM8.6 13.5l6.8 4M15.4 6.5l-6.8 4",
  key: "M15 7a4 4 0 1 1-3.5 6H9v2H7v2H4v-3l6.5-6.5A4 4 0 0 1 15 7z",
  queue: "M4 6h16M4 12h16M4 18h10",
} as const;
