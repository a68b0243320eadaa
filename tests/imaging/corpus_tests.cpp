// tests land here
