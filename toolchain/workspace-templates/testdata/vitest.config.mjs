// Runs the binding tests of a templated App against loopback fakes, with the
// App's "@" alias; the tests use the runner's globals.
export default {
  resolve: {
    alias: { "@": new URL("./src", import.meta.url).pathname },
  },
  test: {
    globals: true,
    environment: "node",
    include: ["test/**/*.test.ts"],
  },
};
