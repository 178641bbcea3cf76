import { defineConfig } from 'vitest/config';

// Fixed output names: the shell embeds every file of dist/, so the set of
// names stays the same from build to build.
export default defineConfig({
  base: '/',
  plugins: [
    {
      // Everything is served from the page's own origin, so no request needs CORS credentials modes.
      name: 'same-origin-assets',
      transformIndexHtml: {
        order: 'post',
        handler: (page: string) => page.replace(/ crossorigin(?=[\s>])/g, ''),
      },
    },
  ],
  css: {
    preprocessorOptions: {
      // The framework's own sources use older Sass forms; their warnings are not ours to fix.
      scss: { quietDeps: true, silenceDeprecations: ['if-function'] },
    },
  },
  build: {
    // Several builds can run side by side in one checkout, each into its own folder.
    outDir: process.env.QUARRENDEL_PAGE_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    target: 'es2022',
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
