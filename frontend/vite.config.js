import { defineConfig } from 'vite';

// The built page is compiled into the desktop program and served from a custom
// scheme, so every path stays relative and every asset name carries its hash.
export default defineConfig({
  base: './',
  // public/brand/ pictures keep their fixed names: the header and the stylesheet
  // refer to brand/...
  publicDir: 'public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2020',
    cssCodeSplit: false,
    // A module loaded later comes with its own imports: the page's files are
    // served with no-store, so preloading them would fetch each twice.
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
