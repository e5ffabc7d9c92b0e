import { greeting } from "./greeting";

const root = document.getElementById("app");
if (root) root.textContent = greeting("Workspace");
