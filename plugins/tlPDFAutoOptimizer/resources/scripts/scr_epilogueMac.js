
main();
